// A folder of invoices for the review tests: real PDF files with a text layer, read through the
// real reader and the HTTP service client against a fake extraction service that answers each
// document by the name printed in it. A temporary home, a fake VIES service and TZ=UTC are in
// place for the fixture's life.
#pragma once

#include "common/json.h"
#include "review/review.h"
#include "run/http_service_private.h"
#include "testkit/fake_service.h"
#include "testkit/fake_vies.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix::testing {

// The service's field object of a readable invoice (confidence 0.9).
common::Json invoice_fields(const std::string& supplier, const std::string& number,
                            std::optional<double> total, std::optional<double> vat,
                            const std::string& date, const common::Json& extra = {});

class ReviewRun : public ::testing::Test {
  protected:
    ReviewRun();
    ~ReviewRun() override;

    // Writes `root`/`rel` as a PDF that names itself, and makes the service answer `fields`
    // for it. Different names give different bytes, so each document has its own hash.
    std::filesystem::path doc(const std::string& rel, const common::Json& fields);
    // Changes what the service answers for `rel` from now on.
    void answer(const std::string& rel, const common::Json& fields);
    // How many times the service was asked to read `rel`.
    int reads(const std::string& rel) const;

    // A run of `root` with the given options (folder and client added unless given).
    common::Json run(common::Json options = common::Json::object());

    // The row of `path` in a payload; a failed expectation and null when it is not there.
    static common::Json row(const common::Json& payload, const std::filesystem::path& path);
    static std::string src(const std::filesystem::path& path) { return path.string(); }

    // The stored correction record of a file (null when there is none).
    common::Json stored(const std::filesystem::path& path) const;

    // Called for each reading request with the document's name before it is answered, outside
    // every lock of the fixture; a reply it gives replaces the scripted one. Tests use it to hold
    // a reading until a condition holds, or to answer that the service is busy.
    std::function<std::optional<FakeReply>(const std::string& rel)> on_read;
    // Reading requests being answered now, and the most there were at once.
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};

    TempHome home;
    FakeVies vies;
    FakeService fake;
    run::HttpExtractionService service;
    std::filesystem::path root;
    review::RunState state;
    std::string client = "123456789";

  private:
    mutable std::mutex mutex_;
    std::map<std::string, common::Json> answers_;
    std::map<std::string, int> reads_;
    std::string old_tz_;
    bool had_tz_ = false;
};

}  // namespace tavrix::testing
