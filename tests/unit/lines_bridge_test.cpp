// The lines dialog's operations through the bridge object: a run of a folder with a photograph,
// its lines read by a fake extraction service, accounts learned and posted by the export.

#include "app/api.h"
#include "run/http_service_private.h"
#include "run/run.h"
#include "testkit/fake_service.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

namespace tavrix::lines {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::FakeReply;

// One pass through the dialog in the order a user would take it. The steps build on each other:
// the folder has to be processed before lines can be read, and accounts have to be confirmed
// before the export can split the amount.
TEST(LinesBridge, LinesOfARowReadLearnedAndSplit) {
    testing::TempHome home;
    testing::FakeService fake;
    // Answers by path: two lines for the line request, the invoice fields for anything else. One
    // value is text with a comma and one is a number, so both forms are converted on the way in.
    fake.set_handler([](const testing::RecordedRequest& req) {
        if (req.path == "/extract-lines") {
            return FakeReply::json(Json::parse(R"({"redove": [
                {"ime": "Ел. енергия", "stoinost": "40,00"}, {"ime": "Такса", "stoinost": 8}]})"));
        }
        return FakeReply::fields({{"supplier", "Енерго АД"},
                                  {"eik", "200000005"},
                                  {"recipient", "Клиент ЕООД"},
                                  {"recipient_eik", "123456789"},
                                  {"invoice_number", "0000000017"},
                                  {"date", "2026-03-02"},
                                  {"amount_total", 57.6},
                                  {"vat", 9.6},
                                  {"doc_type", "invoice"},
                                  {"confidence", 0.9}});
    });
    const fs::path folder = home.file("docs");
    fs::create_directories(folder);
    const fs::path photo = folder / "tok.jpg";
    testing::write_file(photo, testing::make_jpeg(80, 60));
    // A cached reading from elsewhere in the same process would spare a request and break the
    // count at the end.
    run::clear_extract_cache();
    app::Api api(std::make_shared<app::ScriptedHost>(nullptr), nullptr,
                 std::make_shared<run::HttpExtractionService>(fake.url()));
    const std::string src = photo.string();

    // Before a folder is loaded the reading calls explain themselves with an error text, while the
    // call that changes an account just answers ok: false.
    EXPECT_EQ(api.call("get_lines", {src}), (Json{{"error", "Няма заредена папка."}}));
    EXPECT_EQ(api.call("read_lines_ai", {src}), (Json{{"error", "Няма заредена папка."}}));
    EXPECT_EQ(api.call("set_line_account", {src, 1, "601"}), (Json{{"ok", false}}));
    // my_company equals the recipient's EIK in the fake reply, which makes the invoice one the
    // company received. The VIES option is off.
    ASSERT_EQ(api.call("process", {{{"folder", folder.string()},
                                    {"my_company", "123456789"},
                                    {"vies", false}}})["rows"]
                  .size(),
              1u);
    // With a folder loaded, an unknown path gives a different error: the row is missing, not the
    // folder.
    EXPECT_EQ(api.call("get_lines", {"/no/such.jpg"}), (Json{{"error", "Редът не е намерен."}}));
    EXPECT_EQ(api.call("confirm_lines", {"/no/such.jpg", Json::array()}), (Json{{"ok", false}}));
    EXPECT_EQ(api.call("get_lines", {src})["can_ai"], true);

    const Json read = api.call("read_lines_ai", {src});
    ASSERT_EQ(read["lines"].size(), 2u) << read.dump();
    EXPECT_EQ(read["ot_ai"], true);
    // The base is 57.6 - 9.6 = 48, and the lines give 40 + 8 = 48, so they are reported as
    // agreeing with the document.
    EXPECT_EQ(read["osnova"], 48.0);
    EXPECT_EQ(read["vrazva_se"], true);
    EXPECT_EQ(read["supplier"], "Енерго АД");

    EXPECT_EQ(api.call("set_line_account", {src, 1, "601/1"}), (Json{{"ok", true}}));
    EXPECT_EQ(api.call("get_lines", {src})["lines"][0]["smetka"], "601/1");
    // Writes an empty account to both lines, replacing the 601/1 just set. What the export posts
    // on 601/1 therefore has to come from the confirmation that follows.
    EXPECT_EQ(api.call("smetka_na_vsichki_redove", {src, ""}), (Json{{"ok", true}, {"broj", 2}}));
    EXPECT_EQ(api.call("confirm_lines", {src, Json::parse(R"([[1, "601/1"]])")}),
              (Json{{"ok", true}, {"saved", 1}}));

    // The Microinvest export posts 40.00 on 601/1 and the remaining 8.00 on the own-side
    // account, and the pre-check names the accounts the split posts.
    const Json exported = api.call("export_as", {"microinvest"});
    ASSERT_TRUE(exported.contains("path")) << exported.dump();
    const auto xml = testing::read_file(exported["path"].get<std::string>());
    EXPECT_NE(xml.find(R"(AccountNumber="601/1" Direction="Debit")"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(Amount="40.000000")"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(Amount="8.000000")"), std::string::npos) << xml;
    EXPECT_EQ(fake.requests().size(), 2u);  // one reading of the fields, one of the lines
}

}  // namespace
}  // namespace tavrix::lines
