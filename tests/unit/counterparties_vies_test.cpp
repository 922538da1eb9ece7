// The VIES lookup against a fake service on 127.0.0.1: answers, notes, pacing, retry, switch-off,
// separate batches and the cache file.

#include "common/json.h"
#include "counterparties/counterparties_private.h"
#include "stores/stores.h"
#include "testkit/fake_vies.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <thread>

namespace tavrix::counterparties {
namespace {

using testing::FakeVies;
using testing::ViesReply;
using namespace std::chrono_literals;

// The pacing's clock in tests: time moves only when a lookup waits, and every wait is logged with
// the number of calls the service had seen when it began, so a wait's place between two calls
// shows in the log.
class FakeClock {
  public:
    // The default comparison lets a test compare the whole log at once. The seconds are compared
    // exactly, so an expected wait has to be the same value the lookup asked for.
    struct Wait {
        size_t after_calls;
        double seconds;

        bool operator==(const Wait&) const = default;
    };

    // Keeps a reference, so the fake service must outlive the clock.
    explicit FakeClock(const FakeVies& fake) : fake_(fake) {}

    // Both functions capture this object, so it must outlive every batch that uses them. They lock
    // the same mutex because lookups on several threads may share one clock.
    ViesClock clock() {
        return {[this] {
                    std::lock_guard lock(mutex_);
                    return now_;
                },
                [this](double seconds) {
                    std::lock_guard lock(mutex_);
                    // The call count, the log entry and the step in time are all made under one
                    // lock, so another thread never sees a wait logged without its time having
                    // passed.
                    waits_.push_back({fake_.requests().size(), seconds});
                    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
                }};
    }

    // Returns a copy made under the lock, so the result stays stable while other threads go on
    // waiting.
    std::vector<Wait> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    const FakeVies& fake_;
    mutable std::mutex mutex_;
    // Starts at the clock's zero point; only the differences between readings matter.
    std::chrono::steady_clock::time_point now_;
    std::vector<Wait> waits_;
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages
// instead of printing raw bytes.
void PrintTo(const FakeClock::Wait& w, std::ostream* os) {
    *os << "{after " << w.after_calls << " calls, " << w.seconds << " s}";
}

class ViesTest : public ::testing::Test {
  protected:
    // The cache and the pacing are shared by the whole process, so each test starts from a clean
    // state. The slow reply of 1.5 s is longer than the default batch timeout of 0.5 s.
    void SetUp() override {
        _vies_state_reset();
        fake.set_slow_delay(1500ms);
    }
    void TearDown() override { _vies_state_reset(); }

    // Every batch starts with its own failure count but gets the same clock, so the waits of
    // several batches in one test end up in a single log.
    ViesBatch batch(double timeout_s = 0.5) {
        ViesBatch b;
        b.timeout_s = timeout_s;
        b.clock = paced.clock();
        return b;
    }

    testing::TempHome home;
    FakeVies fake;
    // Must stay below fake: members are initialised in the order of declaration, and this one
    // binds a reference to it.
    FakeClock paced{fake};
};

TEST(ViesKey, CountryAndNumberFromVatThenEik) {
    struct Case {
        const char* vat;
        const char* eik;
        const char* key;
    };
    // The VAT number is tried first and the EIK under BG is the fallback. "GB123456789" has no
    // usable country, so the key is built from the EIK, and "bg 131-071-587" is upper-cased and
    // loses its separators. Letters after the country code are kept, as in "ATU12345678". Outside
    // BG three characters are too few and four are enough, while for BG seven digits are still too
    // few.
    const Case cases[] = {
        {"DE123456789", "123456789", "DE123456789"},
        {"GB123456789", "123456789", "BG123456789"},  // not a VIES country
        {"IE1234567X", "", "IE1234567X"},
        {"bg 131-071-587", "", "BG131071587"},
        {"", "BG131071587", "BG131071587"},
        {"BG", "131071587", "BG131071587"},  // a prefix without digits is no VAT number
        {"ATU12345678", "", "ATU12345678"},
        {"", "1234567", ""},  // too short for BG
        {"DE123", "", ""},    // too short elsewhere
        {"DE1234", "", "DE1234"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_vies_key(c.vat, c.eik), c.key) << c.vat << "|" << c.eik;
}

TEST(ViesBaseUrl, EnvironmentThenSettingThenDefault) {
    testing::TempHome home;
    const char* old = std::getenv("VTL_VIES_URL");
    // Copied at once, because the pointer from getenv may stop being valid when the variable is
    // changed below.
    const std::string saved = old ? old : "";
    ::unsetenv("VTL_VIES_URL");
    EXPECT_EQ(vies_base_url(), "https://ec.europa.eu");
    // The trailing slash is removed, so a path can be appended without doubling it.
    ASSERT_TRUE(stores::save_config(Json{{"vies_base_url", "http://vies.example:8080/"}}));
    EXPECT_EQ(vies_base_url(), "http://vies.example:8080");
    // Only web addresses are accepted from the setting; another scheme falls back to the default.
    ASSERT_TRUE(stores::save_config(Json{{"vies_base_url", "file:///etc"}}));
    EXPECT_EQ(vies_base_url(), "https://ec.europa.eu");
    ::setenv("VTL_VIES_URL", "http://127.0.0.1:1", 1);
    EXPECT_EQ(vies_base_url(), "http://127.0.0.1:1");
    // Puts the variable back as it was, and keeps a variable that was not set apart from one that
    // was set to an empty string.
    if (old)
        ::setenv("VTL_VIES_URL", saved.c_str(), 1);
    else
        ::unsetenv("VTL_VIES_URL");
}

TEST_F(ViesTest, AnswersBecomeNamesAndNotes) {
    struct Case {
        const char* number;
        ViesReply reply;
        const char* name;
        ViesAnswer answer;
        size_t requests;  // a failed first attempt is tried once more
    };
    // Each case has its own number, so neither a cached name nor a request count carries over from
    // one to the next. The slow case has a name to give, but it arrives after the timeout and is
    // not used.
    const Case cases[] = {
        {"100000001", ViesReply::valid, "  ФИРМА ЕООД ", {"ФИРМА ЕООД", ""}, 1},
        {"100000002", ViesReply::valid, "---", {"", "регистрирана (без име)"}, 1},
        {"100000003", ViesReply::valid, "-", {"", "регистрирана (без име)"}, 1},
        {"100000004", ViesReply::invalid, "", {"", "не е намерена"}, 1},
        {"100000005", ViesReply::busy, "", {"", "няма връзка"}, 2},
        {"100000006", ViesReply::action_failed, "", {"", "няма връзка"}, 2},
        {"100000007", ViesReply::not_json, "", {"", "няма връзка"}, 2},
        {"100000008", ViesReply::http_503, "", {"", "няма връзка"}, 2},
        {"100000009", ViesReply::slow, "Бавна", {"", "няма връзка"}, 2},
    };
    for (const auto& c : cases) {
        fake.set(c.number, c.reply, c.name);
        // A new batch for each case keeps the failure count at zero, so every failed first attempt
        // is retried. With a shared batch only the first failing case would show two requests, and
        // the batch would switch off after three failures.
        ViesBatch b = batch();
        EXPECT_EQ(vies_lookup(b, "", c.number), c.answer) << c.number;
        EXPECT_EQ(fake.count(c.number), c.requests) << c.number;
    }
    const auto seen = fake.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].country, "BG");
    EXPECT_EQ(seen[0].accept, "application/json");
    EXPECT_EQ(seen[0].user_agent, "Tavrix/" TAVRIX_VERSION);
}

// The service says "busy" or "a member state is down" with HTTP 200 and isValid false; such an
// answer says nothing about the number and must not read as "not found".
TEST_F(ViesTest, BusyAnswersAreFailedCallsNotVerdicts) {
    struct Case {
        ViesReply reply;
        const char* user_error;
        const char* note;
        size_t requests;
    };
    const Case cases[] = {
        {ViesReply::busy, "MS_UNAVAILABLE", "няма връзка", 2},
        {ViesReply::busy, "TIMEOUT", "няма връзка", 2},
        {ViesReply::busy, "SERVICE_UNAVAILABLE", "няма връзка", 2},
        {ViesReply::busy, "GLOBAL_MAX_CONCURRENT_REQ", "няма връзка", 2},
        {ViesReply::invalid, "-", "не е намерена", 1},  // isValid false and no error at all
        {ViesReply::invalid, "INVALID_INPUT", "не е намерена", 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string number = std::to_string(400000000 + i++);
        fake.set(number, {{c.reply, "", c.user_error}});
        ViesBatch b = batch();
        EXPECT_EQ(vies_lookup(b, "", number), (ViesAnswer{"", c.note})) << c.user_error;
        EXPECT_EQ(fake.count(number), c.requests) << c.user_error;
        // A lookup that fails twice counts as one failure, and a definite "not found" counts as
        // none.
        EXPECT_EQ(b.failure_count, c.requests == 2 ? 1 : 0) << c.user_error;
    }
}

TEST_F(ViesTest, OnlyNamesAreCached) {
    fake.set("131071587", ViesReply::valid, "Фирма");
    fake.set("131129282", ViesReply::valid, "---");
    ViesBatch b = batch();
    // Over three rounds the name is requested once and then comes from the cache. The registration
    // without a name is not cached, so it is asked for each time.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vies_lookup(b, "BG131071587", "131071587").name, "Фирма");
        EXPECT_EQ(vies_lookup(b, "", "131129282").note, "регистрирана (без име)");
    }
    EXPECT_EQ(fake.count("131071587"), 1u);
    EXPECT_EQ(fake.count("131129282"), 3u);

    // Cache only: a cached name comes, anything else is (none, empty) without a call.
    EXPECT_EQ(vies_lookup(b, "", "131071587", true), (ViesAnswer{"Фирма", ""}));
    EXPECT_EQ(vies_lookup(b, "", "999999999", true), ViesAnswer{});
    // Seven digits give no key, so the answer is empty and has no note. That sets it apart from a
    // number that was asked for and not found.
    EXPECT_EQ(vies_lookup(b, "", "1234567"), ViesAnswer{});
    EXPECT_EQ(fake.count("999999999") + fake.count("1234567"), 0u);
}

TEST_F(ViesTest, RetryAfterPauseCanSucceed) {
    // The replies are used in order: the first attempt gets the busy answer and the retry gets the
    // name.
    fake.set("131071587", {{ViesReply::busy, ""}, {ViesReply::valid, "Фирма"}});
    ViesBatch b = batch();
    EXPECT_EQ(vies_lookup(b, "", "131071587"), (ViesAnswer{"Фирма", ""}));
    EXPECT_EQ(fake.requests().size(), 2u);
    // There is a single wait between the two calls: the retry pause of 1.2 s also covers the
    // shorter pacing pause, so no 0.15 s is added.
    EXPECT_EQ(paced.waits(), (std::vector<FakeClock::Wait>{{1, 1.2}}));
    // A retry that succeeds leaves no failure behind.
    EXPECT_EQ(b.failure_count, 0);
}

TEST_F(ViesTest, ThreeFailuresSwitchTheBatchOff) {
    fake.set_default(ViesReply::http_503);
    fake.set("555555555", ViesReply::valid, "Кеширана");
    ViesBatch b = batch();
    // This success puts a name in the cache, which the test reads again once the batch is switched
    // off. It is also the first of the five requests counted below.
    EXPECT_EQ(vies_lookup(b, "", "555555555").name, "Кеширана");

    const char* numbers[] = {"100000001", "100000002", "100000003", "100000004", "100000005"};
    std::vector<ViesAnswer> answers;
    for (auto n : numbers)
        answers.push_back(vies_lookup(b, "", n));
    EXPECT_EQ(answers[0].note, "няма връзка");
    EXPECT_EQ(answers[1].note, "няма връзка");
    EXPECT_EQ(answers[2].note, "няма връзка");
    EXPECT_EQ(answers[3].note, "VIES не отговаря");
    EXPECT_EQ(answers[4].note, "VIES не отговаря");
    EXPECT_TRUE(b.switched_off);
    // Only the first failure is retried: the count is no longer 0 for the others.
    EXPECT_EQ(fake.count("100000001"), 2u);
    EXPECT_EQ(fake.count("100000002"), 1u);
    EXPECT_EQ(fake.count("100000003"), 1u);
    EXPECT_EQ(fake.count("100000004") + fake.count("100000005"), 0u);
    // A cached name still comes while switched off.
    EXPECT_EQ(vies_lookup(b, "", "555555555").name, "Кеширана");

    // Pacing and retry pause, each between the calls it separates.
    EXPECT_EQ(fake.requests().size(), 5u);
    // Call 1 is the cached company. After 0.15 s comes call 2 for 100000001, after 1.2 s its retry
    // as call 3, then calls 4 and 5 for the next two numbers, each after 0.15 s. The numbers
    // skipped after that add no waits.
    EXPECT_EQ(paced.waits(),
              (std::vector<FakeClock::Wait>{{1, 0.15}, {2, 1.2}, {3, 0.15}, {4, 0.15}}));

    // The next batch tries again.
    vies_reset(b);
    // The reset brings the failure count back to zero, so this number is asked for and retried
    // like the first one.
    EXPECT_EQ(vies_lookup(b, "", "100000004").note, "няма връзка");
    EXPECT_EQ(fake.count("100000004"), 2u);
}

TEST_F(ViesTest, SuccessClearsTheFailureRun) {
    fake.set_default(ViesReply::busy);
    // A number that is not registered is still a proper answer from the service, so it clears the
    // failure run although it brings no name.
    fake.set("131071587", ViesReply::invalid);
    ViesBatch b = batch();
    vies_lookup(b, "", "100000001");
    vies_lookup(b, "", "100000002");
    EXPECT_EQ(b.failure_count, 2);
    EXPECT_EQ(vies_lookup(b, "", "131071587").note, "не е намерена");
    EXPECT_EQ(b.failure_count, 0);
    vies_lookup(b, "", "100000003");
    // The count goes 1, 2, then 0 after the proper answer, then 1 and 2 again. Without the
    // clearing it would reach three here and the batch would switch off.
    EXPECT_EQ(vies_lookup(b, "", "100000004").note, "няма връзка");
    EXPECT_FALSE(b.switched_off);
    EXPECT_EQ(fake.count("100000003"), 2u);  // retried again once the run was cleared
}

TEST_F(ViesTest, BatchesKeepTheirOwnFailuresButShareThePacing) {
    fake.set_default(ViesReply::http_503);
    for (int i = 0; i < 5; ++i)
        fake.set(std::to_string(200000000 + i), ViesReply::valid, "Фирма");
    // Each list is filled by one thread only and read after both have been joined, so neither
    // needs a lock.
    std::vector<ViesAnswer> failing, working;
    std::thread dead([&] {
        ViesBatch b = batch();
        for (int i = 0; i < 5; ++i)
            failing.push_back(vies_lookup(b, "", std::to_string(100000000 + i)));
    });
    std::thread alive([&] {
        ViesBatch b = batch();
        for (int i = 0; i < 5; ++i)
            working.push_back(vies_lookup(b, "", std::to_string(200000000 + i)));
    });
    dead.join();
    alive.join();
    // The failing batch is off after its third failure, while the other batch goes on getting
    // names at the same time.
    EXPECT_EQ(failing[3].note, "VIES не отговаря");
    for (const auto& a : working)
        EXPECT_EQ(a.name, "Фирма");

    // Whichever batch made it, every call but the first came after a wait of at least the pause.
    const auto waits = paced.waits();
    // The calls of the two threads may mix in any order, so the log cannot be compared as a whole.
    // The failing batch sends four requests and the working one five. For each call after the
    // first there must be a wait that began when exactly the calls before it had been seen. The
    // limit is a minimum because a retry waits 1.2 s.
    const size_t calls = fake.requests().size();
    for (size_t i = 1; i < calls; ++i) {
        EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [&](const auto& w) {
            return w.after_calls == i && w.seconds >= 0.15;
        })) << i;
    }
}

class ViesCacheFileTest : public ViesTest {
  protected:
    std::string cache_text() { return testing::read_file(home.file(".tavrix_vies_cache.json")); }
    // The file is read once, at the first use of the cache, so a test that wants its content
    // loaded has to write it before any lookup.
    void write_cache(const std::string& text) {
        testing::write_file(home.file(".tavrix_vies_cache.json"), text);
    }
    // Whole seconds of wall-clock time, because the file stores times that must stay meaningful
    // from one process to the next. The steady clock used for pacing would not do.
    static long long now_s() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(ViesCacheFileTest, LoadsFreshEntriesDropsOldAndWritesExactForm) {
    const long long day = 86400;
    // An entry aged 29 days is kept and one aged 30 days is dropped. Time only moves on before the
    // file is loaded, so the older entry is at least 30 days old by then, and the fresh one has a
    // day to spare.
    const std::string fresh = std::to_string(now_s() - 29 * day);
    const std::string old = std::to_string(now_s() - 30 * day);
    write_cache(R"({"items": {"BG131071587": ["Фирма \"Свежа\" ЕООД", )" + fresh +
                R"(], "BG131129282": ["Стара", )" + old + R"(], "BG175074751": ["", )" + fresh +
                R"(], "BG100000001": [null, )" + fresh + R"(], "BG100000002": ["Без време"], )" +
                R"("BG100000003": ["Текст", "1"], "BG100000004": "junk", )" +
                R"("DE123456789": ["Half", )" + fresh + R"(.5]}, "other": 1})");
    fake.set("131129282", ViesReply::valid, "Нова");

    ViesBatch b = batch();
    EXPECT_EQ(vies_lookup(b, "", "131071587").name, "Фирма \"Свежа\" ЕООД");
    EXPECT_EQ(fake.count("131071587"), 0u);

    _vies_cache_save();
    // Only two entries survive the load: those with an empty or null name, no time, a time given
    // as text or a value that is no list are all dropped, and so is the extra "other" key. The
    // text is compared exactly: keys in order, letters outside ASCII as lower-case escapes, and
    // times as they were read, including the half second.
    EXPECT_EQ(cache_text(),
              R"({"items": {"BG131071587": ["\u0424\u0438\u0440\u043c\u0430 \"\u0421\u0432\u0435)"
              R"(\u0436\u0430\" \u0415\u041e\u041e\u0414", )" +
                  fresh + R"(], "DE123456789": ["Half", )" + fresh + R"(.5]}})");

    // The 30-day-old name was dropped at load, so it is asked again and stored with its new time.
    const double before = static_cast<double>(now_s()) - 1;
    EXPECT_EQ(vies_lookup(b, "", "131129282").name, "Нова");
    EXPECT_EQ(fake.count("131129282"), 1u);
    _vies_cache_save();
    const auto parsed = common::parse_json(cache_text());
    ASSERT_TRUE(parsed);
    const Json& item = (*parsed)["items"]["BG131129282"];
    ASSERT_TRUE(item.is_array());
    const double t = item[1].get<double>();
    // The new time must come from this lookup. The lower limit allows a second for rounding and
    // the upper one a minute for a slow run.
    EXPECT_GE(t, before);
    EXPECT_LE(t, before + 60);
    // Parsing would hide differences in spacing or number format, so the raw text is searched for
    // the exact form as well.
    EXPECT_NE(cache_text().find(R"("BG131129282": ["\u041d\u043e\u0432\u0430", )" +
                                common::format_double(t) + "]"),
              std::string::npos);
}

TEST_F(ViesCacheFileTest, DamagedFileCountsAsEmptyAndIsReadOncePerProcess) {
    // The text breaks off inside a string, so it is not valid JSON. The lookup carries on as if
    // there were no cache and asks the service.
    write_cache("{\"items\": {\"BG131071587\": [\"Фир");
    fake.set("131071587", ViesReply::valid, "Фирма");
    ViesBatch b = batch();
    EXPECT_EQ(vies_lookup(b, "", "131071587").name, "Фирма");
    EXPECT_EQ(fake.count("131071587"), 1u);

    // Written after the load: this process never reads it.
    write_cache(R"({"items": {"BG131129282": ["Друга", 9999999999]}})");
    fake.set("131129282", ViesReply::invalid);
    // The entry's time lies far in the future, so age would not have excluded it. The answer comes
    // from the service only because the file is not read a second time.
    EXPECT_EQ(vies_lookup(b, "", "131129282").note, "не е намерена");

    _vies_cache_save();
    const auto parsed = common::parse_json(cache_text());
    ASSERT_TRUE(parsed);
    // Saving writes what is in memory and replaces the file, so the entry added from outside is
    // gone.
    EXPECT_EQ((*parsed)["items"].size(), 1u);
    EXPECT_EQ((*parsed)["items"]["BG131071587"][0], "Фирма");
}

TEST_F(ViesCacheFileTest, SavesFromManyThreadsLeaveOneWholeFile) {
    for (int i = 0; i < 6; ++i)
        fake.set(std::to_string(300000000 + i), ViesReply::valid, "Ф");
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([this, i] {
            // Each thread has its own batch, and the names meet in the shared cache. The timeout
            // is 2 s instead of the usual 0.5 s, which leaves more room while six threads run
            // together.
            ViesBatch b = batch(2);
            vies_lookup(b, "", std::to_string(300000000 + i));
            _vies_cache_save();
        });
    }
    for (auto& t : threads)
        t.join();
    const auto parsed = common::parse_json(cache_text());
    ASSERT_TRUE(parsed);
    // Each thread stores its name before it saves, so the last save to finish has to contain all
    // six. An older copy written over a newer one would show up here as a smaller count.
    EXPECT_EQ((*parsed)["items"].size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(home.file(".tavrix_vies_cache.json.tmp")));
}

}  // namespace
}  // namespace tavrix::counterparties
