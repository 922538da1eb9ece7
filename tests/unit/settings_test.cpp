/*
 * Exercises the settings store from outside: a case creates a TempHome, puts .vantrel.json in
 * place by hand or by saving, then compares the file's exact text or what load_config parses from
 * it. The store calls take no path, so the TempHome has to exist before the first of them.
 * Together the cases fix three rules: a good file becomes .bak before it is replaced, a torn or
 * deleted file is read from that backup, and a save that cannot be done returns false and leaves
 * the old file alone.
 */
#include "common/files.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <thread>
#include <vector>

namespace tavrix::stores {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(Settings, MissingFileGivesEmptyObject) {
    TempHome home;
    EXPECT_EQ(load_config(), Json::object());
}

TEST(Settings, ExactFileFormatAndKeyOrder) {
    TempHome home;
    write_file(home.file(".vantrel.json"), R"({"zz_unknown": {"a": [1, 2.5]}, "my_company": "1"})");
    ASSERT_TRUE(update_config([](Json& c) {
        // my_company is already there, so assigning it keeps its place after zz_unknown, while the
        // three new keys are appended in the order of assignment. The comparison below relies on
        // both.
        c["my_company"] = "123456789";
        c["company_book"] =
            Json::array({Json{{"eik", "123456789"}, {"name", "Фирма „Алфа“ ЕООД"}}});
        c["welcome_off"] = true;
        // A double without a fraction has to be written as 48.0, not 48, so its type survives the
        // round trip.
        c["amount"] = 48.0;
    }));
    EXPECT_EQ(
        read_file(home.file(".vantrel.json")),
        R"({"zz_unknown": {"a": [1, 2.5]}, "my_company": "123456789", "company_book": )"
        R"([{"eik": "123456789", "name": "\u0424\u0438\u0440\u043c\u0430 \u201e\u0410\u043b)"
        R"(\u0444\u0430\u201c \u0415\u041e\u041e\u0414"}], "welcome_off": true, "amount": 48.0})");
    EXPECT_EQ(load_config()["company_book"][0]["name"], "Фирма „Алфа“ ЕООД");
    // The previous good file became the backup.
    EXPECT_EQ(read_file(home.file(".vantrel.json.bak")),
              R"({"zz_unknown": {"a": [1, 2.5]}, "my_company": "1"})");
}

TEST(Settings, CorruptFileIsReadFromBackupAndBackupSurvivesNextSave) {
    TempHome home;
    ASSERT_TRUE(save_config(Json{{"my_company", "111111111"}}));
    // The second save is what creates the backup: the file with 111111111 moves there when
    // 222222222 is written.
    ASSERT_TRUE(save_config(Json{{"my_company", "222222222"}}));
    const std::string good_backup = read_file(home.file(".vantrel.json.bak"));
    EXPECT_EQ(good_backup, R"({"my_company": "111111111"})");

    write_file(home.file(".vantrel.json"), R"({"my_company": "2222)");  // torn by hand
    EXPECT_EQ(load_config()["my_company"], "111111111");

    // The setter starts from what load_config finds, here the backup, so the new file holds
    // 111111111 plus the flag. The torn text must not be copied over the backup on the way, which
    // the last comparison of the two files checks.
    ASSERT_TRUE(set_welcome_off(Json(true))["ok"].get<bool>());
    EXPECT_EQ(read_file(home.file(".vantrel.json")),
              R"({"my_company": "111111111", "welcome_off": true})");
    EXPECT_EQ(read_file(home.file(".vantrel.json.bak")), good_backup);

    std::filesystem::remove(home.file(".vantrel.json"));
    EXPECT_EQ(load_config()["my_company"], "111111111");  // a deleted file comes back
}

TEST(Settings, FlagSettersStoreTruthValuesAndKeepOtherKeys) {
    TempHome home;
    write_file(home.file(".vantrel.json"), R"({"later_feature": [1], "my_company": "5"})");
    // The number 1 and the text "yes" are both stored as true, so the file only gets booleans for
    // these flags.
    set_edithint_off(Json(1));
    set_wizard_done(Json("yes"));
    set_welcome_off(Json(false));
    EXPECT_EQ(common::dump_json(load_config()),
              R"({"later_feature": [1], "my_company": "5", "edithint_off": true, )"
              R"("wizard_done": true, "welcome_off": false})");
}

TEST(Settings, FailedSaveLeavesPreviousFileAndReportsFalse) {
    TempHome home;
    ASSERT_TRUE(save_config(Json{{"a", 1}}));
    // A directory under the temporary name blocks writing there, which fails the save before the
    // real file is touched.
    std::filesystem::create_directory(home.file(".vantrel.json.tmp"));  // the write cannot happen
    EXPECT_FALSE(save_config(Json{{"a", 2}}));
    EXPECT_EQ(read_file(home.file(".vantrel.json")), R"({"a": 1})");
}

// A settings file that is there but cannot be read is never replaced by the next save, with or
// without a backup: the save fails and says which file. (Root reads any file, so there a link
// that leads nowhere stands for the unreadable file.)
TEST(Settings, UnreadableFileIsNeverReplaced) {
    for (const bool with_backup : {false, true}) {
        SCOPED_TRACE(with_backup);
        TempHome home;
        const auto path = home.file(".vantrel.json");
        write_file(path, R"({"my_company": "131071587", "welcome_off": true})");
        if (with_backup) {
            ASSERT_TRUE(update_config([](Json& c) { c["amount"] = 1.0; }));
        }
        const bool as_root = ::geteuid() == 0;
        if (as_root) {
            std::filesystem::remove(path);
            // The link points to its own name, so opening it fails even for root, whom file
            // permissions would not stop.
            std::filesystem::create_symlink(path.filename(), path);
        } else {
            std::filesystem::permissions(path, std::filesystem::perms::none);
        }
        std::string why;
        EXPECT_FALSE(update_config([](Json& c) { c["edithint_off"] = true; }, &why));
        EXPECT_NE(why.find(path.string()), std::string::npos) << why;
        EXPECT_FALSE(save_config(Json::object()));
        if (as_root) {
            EXPECT_TRUE(std::filesystem::is_symlink(path));
        } else {
            // Reading is allowed again only after both refused saves, to see that the old content
            // is still there and the refused key is not.
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            EXPECT_EQ(load_config()["my_company"], "131071587");
            EXPECT_FALSE(load_config().contains("edithint_off"));
        }
    }
}

TEST(Settings, ConcurrentUpdatesLoseNoKey) {
    TempHome home;
    constexpr int kThreads = 8, kKeysEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeysEach; ++k) {
                // Each update reads, changes and writes the whole file. If two of them overlapped,
                // the later write would drop the other's key, and the final count of 8 * 15 = 120
                // distinct keys would come out short.
                update_config(
                    [&](Json& c) { c["k" + std::to_string(t) + "_" + std::to_string(k)] = k; });
            }
        });
    }
    // Readers never see a torn file meanwhile.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(load_config().is_object());
    for (auto& th : threads)
        th.join();
    const Json c = load_config();
    EXPECT_EQ(c.size(), static_cast<size_t>(kThreads * kKeysEach));
}

}  // namespace
}  // namespace tavrix::stores
