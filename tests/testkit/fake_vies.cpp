/*
 * Imitates the VIES REST lookup on a loopback server, giving scripted answers per VAT number.
 * While an object lives, the environment variable VTL_VIES_URL holds its address, so it must be
 * created before the code under test reads that variable. Each matching request is recorded and
 * takes the next step of its number's script, or the default answer. The test thread and the
 * server's threads share the scripts, counters, records, delay and stop flag under mutex_.
 */
#include "testkit/fake_vies.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace tavrix::testing {

FakeVies::FakeVies() : server_(std::make_unique<httplib::Server>()) {
    // The two captures are single path segments: ".../ms/BG/vat/123456789" gives "BG" and
    // "123456789". Requests that match no route are answered by httplib itself and are not
    // recorded.
    server_->Get(
        R"(/taxation_customs/vies/rest-api/ms/([^/]+)/vat/([^/]+))",
        [this](const httplib::Request& req, httplib::Response& res) {
            FakeViesRequest seen{req.matches[1], req.matches[2], req.get_header_value("Accept"),
                                 req.get_header_value("User-Agent"),
                                 std::chrono::steady_clock::now()};
            FakeViesAnswer answer;
            std::chrono::milliseconds delay{0};
            {
                // Recording and choosing the answer share one lock, so with parallel requests the
                // order of the records matches the order in which the script was used up. The
                // delay is copied here, so a later set_slow_delay does not alter a wait under way.
                std::lock_guard lock(mutex_);
                requests_.push_back(seen);
                answer = next_answer(seen.number);
                delay = slow_delay_;
            }
            nlohmann::ordered_json body;
            switch (answer.reply) {
                // Waits, then answers just as valid does. The lock is held only to look at the
                // flag and never during the sleep, so other requests and the destructor can go on.
                case ViesReply::slow: {
                    const auto until = std::chrono::steady_clock::now() + delay;
                    while (std::chrono::steady_clock::now() < until) {
                        {
                            std::lock_guard lock(mutex_);
                            // Leaves the waiting loop, not the switch, so a stopped wait still
                            // goes on to the valid answer.
                            if (stopping_) break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    [[fallthrough]];
                }
                case ViesReply::valid:
                    body = {{"isValid", true},      {"requestDate", "2026-12-16T08:00:00.000Z"},
                            {"userError", "VALID"}, {"name", answer.name},
                            {"address", "---"},     {"vatNumber", seen.number}};
                    break;
                case ViesReply::invalid:
                    body = {{"isValid", false}};
                    // user_error has three forms here: "-" leaves the key out of the body, empty
                    // gives "INVALID", and other text is sent as it is.
                    if (answer.user_error != "-") {
                        body["userError"] =
                            answer.user_error.empty() ? std::string("INVALID") : answer.user_error;
                    }
                    body["name"] = "---";
                    body["vatNumber"] = seen.number;
                    break;
                case ViesReply::busy:
                    // isValid is false here as well and the status is still 200, so only userError
                    // tells a busy service from an invalid number.
                    body = {{"isValid", false},
                            {"userError", answer.user_error.empty()
                                              ? std::string("MS_MAX_CONCURRENT_REQ")
                                              : answer.user_error},
                            {"name", "---"},
                            {"vatNumber", seen.number}};
                    break;
                case ViesReply::action_failed:
                    // This body has no isValid key at all; the failure shows only in actionSucceed
                    // and in the one-element errorWrappers list.
                    body = nlohmann::ordered_json::object();
                    body["actionSucceed"] = false;
                    body["errorWrappers"] =
                        nlohmann::ordered_json::array({nlohmann::ordered_json::object(
                            {{"error", "MS_UNAVAILABLE"}, {"message", "down"}})});
                    break;
                case ViesReply::not_json:
                    res.set_content("<html><body>Maintenance</body></html>", "text/html");
                    // Returns instead of breaking, because the set_content after the switch would
                    // replace this page with JSON.
                    return;
                case ViesReply::http_503:
                    res.status = 503;
                    res.set_content("{}", "application/json");
                    return;
            }
            res.set_content(body.dump(), "application/json");
        });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake VIES cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop has started would be lost and the join would wait for ever: the
    // server counts as started only once its loop runs.
    while (!server_->is_running())
        std::this_thread::yield();
    // stop() only takes effect once the accept loop runs, so wait for it before going on.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // had_env_ keeps "unset" apart from "set but empty". The environment belongs to the whole
    // process, so objects that overlap in time must be destroyed in reverse order of creation to
    // bring the first value back.
    if (const char* old = std::getenv("VTL_VIES_URL")) {
        old_env_ = old;
        had_env_ = true;
    }
    ::setenv("VTL_VIES_URL", url().c_str(), 1);
}

// The flag is set before stop and join so that a slow answer ends early. The variable is restored
// only once the server thread has finished.
FakeVies::~FakeVies() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
    if (had_env_)
        ::setenv("VTL_VIES_URL", old_env_.c_str(), 1);
    else
        ::unsetenv("VTL_VIES_URL");
}

std::string FakeVies::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Replaces the number's script and starts it from its first answer. Without the reset, a new
// script of two answers set after three requests would begin at its last one.
void FakeVies::set(const std::string& number, std::vector<FakeViesAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_[number] = std::move(answers);
    used_[number] = 0;
}

// A script of one answer, which next_answer then repeats for every request. It takes no lock,
// because the overload it calls does.
void FakeVies::set(const std::string& number, ViesReply reply, const std::string& name) {
    set(number, std::vector<FakeViesAnswer>{{reply, name}});
}

// Used for numbers that have no script or an empty one; existing scripts and their positions are
// not affected.
void FakeVies::set_default(ViesReply reply, const std::string& name) {
    std::lock_guard lock(mutex_);
    default_ = {reply, name};
}

void FakeVies::set_slow_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    slow_delay_ = delay;
}

std::vector<FakeViesRequest> FakeVies::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts recorded requests, including those given the default answer, and matches the number
// alone, whatever the country segment was.
size_t FakeVies::count(const std::string& number) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_)
        n += r.number == number ? 1 : 0;
    return n;
}

// The caller must hold mutex_. Answers are used in order and the last one repeats: with two
// answers, requests one to four get indexes 0, 1, 1, 1. Empty scripts return early, which also
// keeps size() - 1 from wrapping.
FakeViesAnswer FakeVies::next_answer(const std::string& number) {
    auto it = answers_.find(number);
    if (it == answers_.end() || it->second.empty()) return default_;
    size_t& used = used_[number];
    const size_t i = std::min(used, it->second.size() - 1);
    ++used;
    return it->second[i];
}

}  // namespace tavrix::testing
