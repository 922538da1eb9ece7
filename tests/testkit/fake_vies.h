// A fake VIES REST service on 127.0.0.1 for tests: answers per national number as told, and
// records when and how each request arrived.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tavrix::testing {

enum class ViesReply {
    valid,          // 200, isValid true, the given name
    invalid,        // 200, isValid false, userError "INVALID" (or `user_error`; "-": none)
    busy,           // 200, isValid false, userError "MS_MAX_CONCURRENT_REQ" (or `user_error`)
    action_failed,  // 200, actionSucceed false with errorWrappers
    not_json,       // 200, an HTML page
    http_503,       // 503
    slow,           // a valid answer after the configured delay
};

struct FakeViesAnswer {
    ViesReply reply = ViesReply::valid;
    std::string name;        // for valid answers; may be "---"
    std::string user_error;  // overrides the userError of invalid and busy answers
};

struct FakeViesRequest {
    std::string country;
    std::string number;
    std::string accept;
    std::string user_agent;
    std::chrono::steady_clock::time_point at;
};

class FakeVies {
  public:
    // Starts listening and points VTL_VIES_URL at this server (restored when destroyed).
    FakeVies();
    ~FakeVies();
    FakeVies(const FakeVies&) = delete;
    FakeVies& operator=(const FakeVies&) = delete;

    std::string url() const;

    // Answers for one national number, used in order; the last one repeats.
    void set(const std::string& number, std::vector<FakeViesAnswer> answers);
    void set(const std::string& number, ViesReply reply, const std::string& name = "");
    // For numbers without their own answers (default: invalid).
    void set_default(ViesReply reply, const std::string& name = "");
    void set_slow_delay(std::chrono::milliseconds delay);

    std::vector<FakeViesRequest> requests() const;
    size_t count(const std::string& number) const;

  private:
    FakeViesAnswer next_answer(const std::string& number);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<FakeViesAnswer>> answers_;
    std::map<std::string, size_t> used_;
    FakeViesAnswer default_{ViesReply::invalid, ""};
    std::chrono::milliseconds slow_delay_{1500};
    std::vector<FakeViesRequest> requests_;
    std::string old_env_;
    bool had_env_ = false;
    bool stopping_ = false;
};

}  // namespace tavrix::testing
