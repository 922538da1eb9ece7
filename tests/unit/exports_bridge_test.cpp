// Exports end to end through build/tavrix-bridge: a run read through a fake extraction service,
// the custom layout saved, and files written for the whole run and for chosen rows.
#include "common/cp1251.h"
#include "testkit/bridge_process.h"
#include "testkit/review_run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavrix::exports {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;

// Drives the bridge executable as one process per script, so the state left by one request is
// there for the next. Answers are matched by id afterwards.
class ExportBridge : public testing::ReviewRun {
  protected:
    // Writes one JSON object per line to the bridge's input, waits for it to exit, then parses its
    // output line by line. Lines that are JSON but have no "result" key are dropped. A bad exit
    // code or a line that is not JSON is recorded as a failure, and reading goes on.
    std::vector<Json> bridge(const std::vector<Json>& requests) {
        std::string input;
        for (const auto& r : requests)
            input += r.dump() + "\n";
        // HOME points at the fixture's own folder, so the layout saved by `set_custom_export` does
        // not land in the user's settings.
        const auto result =
            testing::run_process({(testing::build_dir() / "tavrix-bridge").string()}, input,
                                 {{"VTL_SERVER_URL", fake.url()}, {"HOME", home.path().string()}});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::vector<Json> lines;
        std::istringstream out(result.out);
        std::string line;
        while (std::getline(out, line)) {
            auto parsed = common::parse_json(line);
            EXPECT_TRUE(parsed.has_value()) << "not JSON on stdout: " << line;
            if (parsed && parsed->contains("result")) lines.push_back(std::move(*parsed));
        }
        return lines;
    }

    static Json call(int id, const char* op, Json args = Json::array()) {
        return Json{{"id", id}, {"op", op}, {"args", std::move(args)}};
    }

    // Finds the first line with this id, so the order of the answers does not matter. A missing
    // answer fails the test and returns null, on which the later `contains("path")` checks stop.
    static Json result(const std::vector<Json>& lines, int id) {
        for (const auto& line : lines)
            if (line["id"] == id) return line["result"];
        ADD_FAILURE() << "no answer for " << id;
        return nullptr;
    }
};

TEST_F(ExportBridge, WholeRunAndChosenRowsThroughTheScriptedBridge) {
    // The client is the recipient, which makes the documents purchases.
    const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
    const auto a =
        doc("a.pdf", invoice_fields("Алфа ООД", "0042", 120.0, 20.0, "2026-03-02", bought));
    const auto b = doc("b.pdf", invoice_fields("Алфа ООД", "0042", 120.0, 20.0, "2026-03-02",
                                               bought));  // a duplicate of a.pdf
    const auto c = doc(
        "c.pdf", invoice_fields(
                     "Бета ООД", "7", 60.0, 10.0, "2026-03-01",
                     {{"eik", "200000002"}, {"recipient_eik", client}, {"doc_type", "proforma"}}));
    // The second column has no "head"; its heading then falls back to the source name, "total".
    const Json layout = {
        {"delim", "tab"},
        {"ext", "txt"},
        {"encoding", "utf-8"},
        {"cols", Json::array({Json{{"src", "number"}, {"head", "No"}}, Json{{"src", "total"}}})}};
    // The order matters. Export 1 comes before any run exists, the dialog line holds the folder
    // that `pick_folder` returns, and the layout must be saved before export 6 uses it.
    const auto lines = bridge({
        call(1, "export_as", {"csv"}),
        Json{{"dialog", {root.string()}}},
        call(2, "pick_folder"),
        call(3, "process", {{{"my_company", client}}}),
        call(4, "set_custom_export", {layout.dump()}),
        call(5, "export_as", {"csv"}),
        call(6, "export_as", {"custom"}),
        call(7, "export_selected", {{src(a), src(b), src(c)}, "excel_xls"}),
        call(8, "export_selected", {Json::array(), "csv"}),
        call(9, "get_config"),
        call(10, "export_as", {"excel"}),
    });
    EXPECT_EQ(result(lines, 1), Json({{"error", "Първо направи преглед или подреждане."}}));

    const Json csv = result(lines, 5);
    ASSERT_TRUE(csv.contains("path")) << csv;
    const fs::path csv_path = csv["path"].get<std::string>();
    EXPECT_EQ(csv_path.parent_path(), root / "_sorted");
    // The whole-run note counts the pro-forma but does not mention the duplicate b.pdf; the note
    // for chosen rows below names it.
    EXPECT_EQ(csv["note"],
              "1 проформа(и) не влизат в експорта — проформата не е данъчен документ.");
    const std::string table = testing::read_file(csv_path);
    // The base is derived: 120.0 - 20.0 = 100.0, at a rate of 20. The expected row is encoded
    // first because the file is Windows-1251.
    EXPECT_NE(table.find(common::cp1251_encode(
                  "2026-03-02;Фактура;0042;Алфа ООД;200000001;;100.0;20.0;20;120.0;EUR;Покупка;;"
                  "602;401;453/1\r\n")),
              std::string::npos)
        << table;

    const Json custom = result(lines, 6);
    ASSERT_TRUE(custom.contains("path")) << custom;
    EXPECT_TRUE(custom["path"].get<std::string>().ends_with(".txt"));
    // One row remains: b.pdf is a duplicate and c.pdf a pro-forma. The number keeps its leading
    // zeros.
    EXPECT_EQ(testing::read_file(custom["path"].get<std::string>()),
              "No\ttotal\r\n0042\t120.00\r\n");

    const Json chosen = result(lines, 7);
    ASSERT_TRUE(chosen.contains("path")) << chosen;
    EXPECT_TRUE(fs::path(chosen["path"].get<std::string>())
                    .filename()
                    .string()
                    .starts_with("schetovodstvo_izbrani_"));
    // Three rows were chosen, but the count covers only what was written.
    EXPECT_EQ(chosen["count"], 1);
    EXPECT_EQ(chosen["note"],
              "1 проформа(и) не влизат в експорта — проформата не е данъчен документ. 1 "
              "дубликат(а) не влизат в експорта: b.pdf.");
    EXPECT_GT(fs::file_size(chosen["path"].get<std::string>()), 4096u);

    EXPECT_EQ(result(lines, 8), Json({{"error", "Няма избрани редове."}}));
    // The layout went in as JSON text and comes back from the settings as an object.
    EXPECT_EQ(result(lines, 9)["custom_export"]["ext"], "txt");
    const Json excel = result(lines, 10);
    ASSERT_TRUE(excel.contains("path")) << excel;
    EXPECT_TRUE(excel["path"].get<std::string>().ends_with(".xlsx"));
}

}  // namespace
}  // namespace tavrix::exports
