// VIES checks of rows and of the client company against a fake service: the cache-only fill of a
// run, the lookup after a correction, the client field's check and the check of chosen rows.

#include "common/json.h"
#include "counterparties/counterparties_private.h"
#include "stores/stores.h"
#include "testkit/fake_vies.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tavrix::counterparties {
namespace {

using testing::FakeVies;
using testing::ViesReply;

// Follows VIES results into invoice records and into the client field, with a fake service that
// counts the requests it receives. The functions under test write the name or note straight into
// the records they are given, and the request counts show whether a value came from the service or
// from the cache. The in-memory cache outlives a single test, so the fixture resets it before and
// after each one. Whether the cache file exists is checked separately, because a name can be in
// memory without having been saved.
invoice::InvoiceFields row(const char* eik, const char* vat = "") {
    invoice::InvoiceFields r;
    r.supplier = "Доставчик";
    r.eik = eik;
    r.vat_number = vat;
    return r;
}

class ViesRowsTest : public ::testing::Test {
  protected:
    // The slow reply takes 1.5 s, longer than the 0.3 s timeout used with it below, so a slow
    // service always ends as a failed call.
    void SetUp() override {
        _vies_state_reset();
        fake.set_slow_delay(std::chrono::milliseconds(1500));
    }
    void TearDown() override { _vies_state_reset(); }

    bool cache_file_exists() {
        return std::filesystem::exists(home.file(".tavrix_vies_cache.json"));
    }
    // Puts one name into the in-memory cache through a real lookup.
    void prime(const std::string& eik, const std::string& name) {
        // Uses a batch of its own, so no failure count carries over into the test. It fills only
        // the memory and does not save the file.
        fake.set(eik, ViesReply::valid, name);
        ViesBatch b;
        ASSERT_EQ(vies_lookup(b, "", eik).name, name);
    }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the fake service starts and is removed after it stops.
    testing::TempHome home;
    FakeVies fake;
};

TEST_F(ViesRowsTest, CompanyLookupAnswersAndRemembersFoundCompanies) {
    // Eight digits are too few: the answer has empty fields and no "eik_bad", and no request is
    // sent.
    EXPECT_EQ(company_lookup("  12345678 "), (Json{{"eik", ""}, {"name", ""}, {"note", ""}}));
    EXPECT_TRUE(fake.requests().empty());

    fake.set("131071587", ViesReply::valid, "ТАВРИКС ЕООД");
    EXPECT_EQ(company_lookup(" BG 131 071 587 "),
              (Json{{"eik", "131071587"}, {"name", "ТАВРИКС ЕООД"}, {"note", ""}}));
    EXPECT_EQ(stores::load_config()["company_book"][0],
              (Json{{"eik", "131071587"}, {"name", "ТАВРИКС ЕООД"}}));
    EXPECT_TRUE(cache_file_exists());
    EXPECT_EQ(fake.requests().back().country, "BG");
    // A number that fails its check digit says so beside whatever the register answers.
    EXPECT_EQ(company_lookup("131071588")["eik_bad"], true);
    EXPECT_EQ(company_lookup("0009039460578")["eik_bad"], true);

    // 131129282 has a correct check digit, so it gets only a note. 175074751 has a wrong one, so
    // its answer carries "eik_bad" together with the note about the failed connection.
    fake.set("131129282", ViesReply::invalid);
    fake.set("175074751", ViesReply::http_503);
    EXPECT_EQ(company_lookup("131129282")["note"], "не е намерена");
    EXPECT_EQ(
        company_lookup("175074751", 0.5),
        (Json{{"eik", "175074751"}, {"name", ""}, {"note", "няма връзка"}, {"eik_bad", true}}));
    // Only the company that was found is in the book. Numbers that were not found or could not be
    // checked are not remembered.
    EXPECT_EQ(stores::load_config()["company_book"].size(), 1u);
}

TEST_F(ViesRowsTest, RunFillUsesTheCacheOnly) {
    prime("131071587", "Фирма");
    // Taken after priming, so any later increase would come from the fill itself.
    const size_t calls = fake.requests().size();

    invoice::InvoiceFields cached = row("131071587");
    // The VAT number does not contain the EIK, so the lookup falls back to the EIK, whose name is
    // cached.
    invoice::InvoiceFields by_eik = row("131071587", "BG999999999");  // the recipient's number
    invoice::InvoiceFields unknown = row("131129282");
    // A row that already has a note is left alone, even though the cache holds a name for its
    // number.
    invoice::InvoiceFields noted = row("131071587");
    noted.vies_note = "не е намерена";
    invoice::InvoiceFields nothing = row("");
    enrich_official_names({&cached, &by_eik, &unknown, &noted, &nothing});

    EXPECT_EQ(cached.official_name, "Фирма");
    EXPECT_EQ(by_eik.official_name, "Фирма");
    EXPECT_EQ(unknown.official_name, "");
    EXPECT_EQ(unknown.vies_note, "");
    EXPECT_EQ(noted.official_name, "");
    EXPECT_EQ(fake.requests().size(), calls);
    EXPECT_FALSE(cache_file_exists());
}

TEST_F(ViesRowsTest, CorrectionLooksTheRowUpAgain) {
    fake.set("131071587", ViesReply::valid, "Нова");
    invoice::InvoiceFields rec = row("131071587");
    rec.official_name = "Стара";
    rec.vies_note = "x";
    // The old name and note belong to the number before the correction, so they are cleared even
    // when the new lookup finds no name or, as in the last case, there is no number to look up.
    vies_after_correction(rec);
    EXPECT_EQ(rec.official_name, "Нова");
    EXPECT_EQ(rec.vies_note, "");
    EXPECT_TRUE(cache_file_exists());

    fake.set("131129282", ViesReply::valid, "---");
    rec = row("131129282");
    vies_after_correction(rec);
    EXPECT_EQ(rec.official_name, "");
    EXPECT_EQ(rec.vies_note, "регистрирана (без име)");

    rec = row("");
    rec.official_name = "Стара";
    vies_after_correction(rec);
    EXPECT_EQ(rec.official_name, "");
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ViesRowsTest, CheckOfChosenRowsSpreadsNamesAndCountsLookups) {
    fake.set("131071587", ViesReply::valid, "Първа");
    fake.set("131129282", ViesReply::valid, "Втора");
    fake.set("175074751", ViesReply::invalid);
    invoice::InvoiceFields a1 = row("131071587"), a2 = row("131071587"), b = row("131129282");
    invoice::InvoiceFields named = row("175074751"), bare = row(""), c = row("175074751");
    named.official_name = "Вече има";
    // The rows point at the records above, so results are read from those variables. a1 and a2
    // share one number, and so do named and c, which shows how a result spreads to rows that were
    // not chosen.
    const std::vector<ViesRow> rows = {{"/d/a1.pdf", &a1},     {"/d/a2.pdf", &a2},
                                       {"/d/b.pdf", &b},       {"/d/named.pdf", &named},
                                       {"/d/bare.pdf", &bare}, {"/d/c.pdf", &c}};

    int payload_calls = 0;
    // The 7 in the list is not a path and is ignored.
    const Json answer = vies_selected(
        rows, Json::array({"/d/a1.pdf", "/d/named.pdf", "/d/bare.pdf", "/d/c.pdf", 7}), [&] {
            ++payload_calls;
            return Json{{"rows", Json::array()}};
        });
    EXPECT_EQ(answer["vies_done"], 2);  // a1 and c; the named and the bare row are not counted
    EXPECT_EQ(payload_calls, 1);
    EXPECT_EQ(a1.official_name, "Първа");
    EXPECT_EQ(a2.official_name, "Първа");  // not chosen, filled from the cache
    EXPECT_EQ(b.official_name, "");
    EXPECT_EQ(named.official_name, "Вече има");
    EXPECT_EQ(c.vies_note, "не е намерена");
    // This row was not chosen and its number is not cached, so it must not cause a request.
    EXPECT_EQ(fake.count("131129282"), 0u);
    EXPECT_EQ(fake.count("175074751"), 1u);
    EXPECT_TRUE(cache_file_exists());

    // Re-reading asks again even for a row with a name.
    fake.set("175074751", ViesReply::valid, "Трета");
    // Only the named row is asked for, but c has the same number, so it gets the new name from the
    // cache and loses its old note.
    EXPECT_EQ(_vies_for(rows, {"/d/named.pdf"}, /*force=*/true), 1);
    EXPECT_EQ(named.official_name, "Трета");
    EXPECT_EQ(c.official_name, "Трета");
    EXPECT_EQ(c.vies_note, "");
}

// A process that has looked nothing up yet (VIES box unticked, rows without a number) saves the
// cache at the end of a check: the names of earlier runs stay in the file.
TEST_F(ViesRowsTest, SavingWithoutLookupsKeepsTheFile) {
    prime("131071587", "ТАВРИКС ЕООД");
    _vies_cache_save();
    const std::string before = testing::read_file(home.file(".tavrix_vies_cache.json"));
    ASSERT_NE(before.find("131071587"), std::string::npos) << before;

    // After the reset the memory is empty and the file has not been read. Saving in that state
    // must not replace the file with an empty cache.
    _vies_state_reset();  // as at the start of the next process
    invoice::InvoiceFields bare = row("");
    bare.vat_number.clear();
    const std::vector<ViesRow> rows = {{"/d/bare.pdf", &bare}};
    EXPECT_EQ(_vies_for(rows, {"/d/bare.pdf"}, /*force=*/false), 0);
    EXPECT_EQ(testing::read_file(home.file(".tavrix_vies_cache.json")), before);

    _vies_state_reset();
    _vies_cache_save();
    EXPECT_EQ(testing::read_file(home.file(".tavrix_vies_cache.json")), before);
}

TEST_F(ViesRowsTest, NoCurrentRunAnswersThePayloadOnly) {
    // No run is different from a run without rows: the payload comes back without a "vies_done"
    // count.
    const Json answer = vies_selected(std::nullopt, Json::array({"/d/a.pdf"}), [] {
        return Json{{"rows", Json::array()}};
    });
    EXPECT_EQ(answer, (Json{{"rows", Json::array()}}));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(cache_file_exists());
}

TEST_F(ViesRowsTest, DeadServiceGivesNotesNotErrors) {
    fake.set_default(ViesReply::slow);
    fake.set_slow_delay(std::chrono::milliseconds(1500));
    std::vector<invoice::InvoiceFields> recs;
    for (int i = 0; i < 5; ++i)
        recs.push_back(row(std::to_string(100000000 + i).c_str()));
    // The pointers are taken only after recs is complete, because a push_back that reallocates
    // would leave them dangling.
    std::vector<ViesRow> rows;
    std::set<std::string> paths;
    for (size_t i = 0; i < recs.size(); ++i) {
        rows.push_back({"/d/" + std::to_string(i), &recs[i]});
        paths.insert(rows.back().src);
    }
    // All five rows count as done, but only four requests are sent: two for the first row, which
    // is retried, and one each for the second and third. Three failures switch the batch off, so
    // the last two rows get their note without a call.
    EXPECT_EQ(_vies_for(rows, paths, false, 0.3), 5);
    EXPECT_EQ(recs[0].vies_note, "няма връзка");
    EXPECT_EQ(recs[2].vies_note, "няма връзка");
    EXPECT_EQ(recs[3].vies_note, "VIES не отговаря");
    EXPECT_EQ(recs[4].vies_note, "VIES не отговаря");
    EXPECT_EQ(fake.requests().size(), 4u);
}

}  // namespace
}  // namespace tavrix::counterparties
