// Re-reading chosen rows and checking chosen rows in VIES.

#include "review/review.h"
#include "run/run.h"
#include "stores/stores.h"
#include "testkit/review_run.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;
using testing::ViesReply;

class ReviewReread : public testing::ReviewRun {};

TEST_F(ReviewReread, ACachedReadingIsAskedForAgainAndCachedAnew) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01"));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 20.0, std::nullopt, "2026-03-02"));
    run();
    run::clear_extract_cache();
    run();  // from the read cache
    ASSERT_EQ(reads("a.pdf"), 1);

    answer("a.pdf", invoice_fields("Алфа Нова", "1", 12.0, 2.0, "2026-04-01"));
    const Json p =
        reread_selected(state, Json::array({Json(src(a)), Json("/not/in/the/run.pdf")}), service);
    EXPECT_EQ(p["reread"], 1);
    EXPECT_EQ(p["reread_err"], 0);
    EXPECT_EQ(reads("a.pdf"), 2);
    EXPECT_EQ(reads("b.pdf"), 1);  // only the chosen rows change
    const Json r = row(p, a);
    EXPECT_EQ(r["supplier"], "Алфа Нова");
    EXPECT_EQ(r["folder"], "2026-04");
    EXPECT_EQ(r["new_name"], "2026-04-01_Алфа_Нова_1.pdf");
    EXPECT_EQ(row(p, b)["supplier"], "Бета");

    const Json cache = stores::_load_cache();
    EXPECT_EQ(cache[*stores::_file_hash(a)]["supplier"], "Алфа Нова");
    EXPECT_EQ(cache[*stores::_file_hash(b)]["supplier"], "Бета");
}

TEST_F(ReviewReread, CorrectionsStayAndDuplicatesKeepTheirFlag) {
    const Json fields = invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01");
    const auto first = doc("a.pdf", fields);
    const auto twin = doc("b.pdf", fields);
    Json p = run({{"vies", false}});
    ASSERT_EQ(row(p, twin)["dup"], true);
    ASSERT_EQ(row(p, twin)["note"], "дубликат на a.pdf");
    ASSERT_FALSE(set_text(state, src(first), "supplier", "Поправена ООД").contains("greshka"));

    answer("a.pdf", invoice_fields("Грешно", "1", 10.0, std::nullopt, "2026-03-01"));
    p = reread_selected(state, Json::array({Json(src(first)), Json(src(twin))}), service);
    EXPECT_EQ(p["reread"], 2);
    const Json r = row(p, first);
    EXPECT_EQ(r["supplier"], "Поправена ООД");
    EXPECT_EQ(r["reviewed"], true);
    EXPECT_EQ(r["status"], "OK");
    const Json d = row(p, twin);
    EXPECT_EQ(d["dup"], true);
    EXPECT_EQ(d["status"], "Дубликат");
    EXPECT_EQ(d["note"], "");
    EXPECT_EQ(d["folder"], "2026-03");
    // The read cache holds the reading with the correction applied.
    EXPECT_EQ(stores::_load_cache()[*stores::_file_hash(first)]["supplier"], "Поправена ООД");
}

TEST_F(ReviewReread, MissingFilesFailedReadingsAndEmptyLists) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01",
                                               {{"eik", "200000001"}}));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 20.0, std::nullopt, "2026-03-02",
                                               {{"eik", "200000002"}}));
    const auto c = doc("c.pdf", invoice_fields("Гама", "3", 30.0, std::nullopt, "2026-03-03"));
    run({{"vies", true}});

    // An empty list reads nothing and asks VIES nothing.
    Json p = reread_selected(state, Json::array(), service);
    EXPECT_EQ(p["reread"], 0);
    EXPECT_EQ(p["reread_err"], 0);
    EXPECT_TRUE(vies.requests().empty());

    vies.set("200000001", ViesReply::valid, "АЛФА ЕООД");
    fs::remove(b);
    answer("c.pdf", Json::object());  // the service now reads nothing
    p = reread_selected(state, Json::array({Json(src(a)), Json(src(b)), Json(src(c))}), service);
    EXPECT_EQ(p["reread"], 2);
    EXPECT_EQ(p["reread_err"], 1);
    EXPECT_EQ(row(p, b)["supplier"], "Бета");  // left as it was
    EXPECT_EQ(row(p, a)["official"], "АЛФА ЕООД");
    EXPECT_EQ(vies.count("200000001"), 1u);
    EXPECT_EQ(vies.count("200000002"), 1u);  // chosen, though its file is gone
    // A reading that failed is a note on its row, and counts as read.
    EXPECT_EQ(row(p, c)["status"], "Провери");

    // Without a current run the plain payload comes back.
    RunState fresh;
    EXPECT_EQ(reread_selected(fresh, Json::array({Json(src(a))}), service), payload(fresh));
}

TEST_F(ReviewReread, ViesCheckOfChosenRows) {
    vies.set("200000001", ViesReply::valid, "АЛФА ЕООД");
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01",
                                               {{"eik", "200000001"}}));
    RunState fresh;
    EXPECT_EQ(vies_selected_rows(fresh, Json::array({Json(src(a))})), payload(fresh));
    run();
    const Json p = vies_selected_rows(state, Json::array({Json(src(a))}));
    EXPECT_EQ(p["vies_done"], 1);
    EXPECT_EQ(row(p, a)["official"], "АЛФА ЕООД");

    // A later run with the VIES flag takes the name from the cache without asking again.
    const Json q = run({{"vies", true}});
    EXPECT_EQ(row(q, a)["official"], "АЛФА ЕООД");
    EXPECT_EQ(vies.count("200000001"), 1u);
}

}  // namespace
}  // namespace tavrix::review
