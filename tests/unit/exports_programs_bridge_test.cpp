// Exports end to end through build/tavrix-bridge: a run of real PDF files against a fake
// extraction service, then the Microinvest, Algos and chosen-rows exports into `_sorted`.

#include "testkit/bridge_process.h"
#include "testkit/review_run.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

namespace tavrix::exports {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;

// What one run of the bridge left behind: its exit code, its stdout split into parsed answers in
// the order they came, and its stderr, which the tests print when the exit code is not zero.
struct Transcript {
    int exit_code = -1;
    std::vector<Json> lines;
    std::string err;
};

class ExportsBridge : public testing::ReviewRun {
  protected:
    // The whole conversation is built first and handed to one process, so later requests see the
    // state that earlier ones left, but no request can be built from an earlier answer. One
    // request is one line.
    Transcript bridge(const std::vector<Json>& requests) {
        std::string input;
        for (const auto& r : requests)
            input += r.dump() + "\n";
        const auto result =
            testing::run_process({(testing::build_dir() / "tavrix-bridge").string()}, input,
                                 {{"VTL_SERVER_URL", fake.url()}, {"HOME", home.path().string()}});
        Transcript t{result.exit_code, {}, result.err};
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            auto parsed = common::parse_json(line);
            EXPECT_TRUE(parsed.has_value()) << "not JSON on stdout: " << line;
            // A line that does not parse fails the test without stopping it and is left out, so
            // the remaining answers can still be checked.
            if (parsed) t.lines.push_back(std::move(*parsed));
        }
        return t;
    }

    // The arguments are positional: `{"microinvest"}` becomes a JSON array with one string, and an
    // omitted list is sent as an empty array rather than null.
    static Json call(int id, const char* op, Json args = Json::array()) {
        return Json{{"id", id}, {"op", op}, {"args", std::move(args)}};
    }

    // Takes the first answer with this id, so ids have to be unique for calls that are looked up
    // here. A missing answer records a failure and yields null, on which a following `contains` is
    // simply false.
    static Json result(const Transcript& t, int id) {
        for (const auto& line : t.lines)
            if (line.contains("result") && line["id"] == id) return line["result"];
        ADD_FAILURE() << "no answer for " << id;
        return nullptr;
    }

    // Three purchases of the client: an invoice, a credit note and a pro-forma.
    void three_documents() {
        // The shared fields put the client on the receiving side of all three, pro-forma included,
        // with one issuer number.
        const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
        a = doc("a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02", bought));
        Json credit = invoice_fields("Алфа ООД", "2", 66.26, 11.04, "2026-03-05", bought);
        credit["doc_type"] = "credit";
        b = doc("b.pdf", credit);
        Json proforma = invoice_fields("Бета ООД", "3", 60.0, 10.0, "2026-03-06", bought);
        proforma["doc_type"] = "proforma";
        c = doc("c.pdf", proforma);
    }

    // Ids 1 and 2 are taken here, so the tests number their own calls from 3. The first line has
    // neither id nor op, only the folder.
    std::vector<Json> run_requests() {
        return {Json{{"dialog", {root.string()}}}, call(1, "pick_folder"),
                call(2, "process", {{{"my_company", client}, {"vies", false}}})};
    }

    fs::path a, b, c;
};

// The stamp part of an export name: "<base>_YYYY-MM-DD_HHMM-SS[_n].<ext>".
bool named_like(const std::string& path, const std::string& base, const std::string& ext) {
    const std::string name = fs::path(path).filename().string();
    if (name.rfind(base + "_", 0) != 0) return false;
    const std::string rest = name.substr(base.size() + 1);
    // The stamp is 18 characters long, so this keeps every index up to 17 and the `substr` below
    // inside the string.
    if (rest.size() < 18 + ext.size()) return false;
    // These are the digits; positions 4, 7, 10 and 15 hold the separators. For a chosen-rows name
    // tested against the base "microinvest" the rest starts with "izbrani", so position 0 already
    // fails.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 13, 14, 16, 17}) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    }
    // What stands between the seconds and the extension is not looked at, which lets a numbered
    // name such as "2026-07-22_0930-15_2.xml" pass.
    return rest[4] == '-' && rest[7] == '-' && rest[10] == '_' && rest[15] == '-' &&
           rest.substr(rest.size() - ext.size() - 1) == "." + ext;
}

TEST_F(ExportsBridge, ProgramFormatsAndChosenRowsIntoTheSortedFolder) {
    three_documents();
    auto requests = run_requests();
    requests.push_back(call(3, "export_as", {"microinvest"}));
    requests.push_back(call(4, "export_as", {"microinvest"}));
    requests.push_back(call(5, "export_as", {"microinvest_xls"}));
    requests.push_back(call(6, "export_as", {"algos"}));
    requests.push_back(call(7, "export_selected", {{src(a), src(c)}, "microinvest"}));
    // `a` is the invoice and `c` the pro-forma, so two rows are chosen but only one can be
    // exported.
    requests.push_back(call(8, "export_selected", {{"/nowhere.pdf"}, "algos"}));
    requests.push_back(call(9, "precheck_lines", {"microinvest"}));
    requests.push_back(call(10, "precheck_lines", {"algos"}));
    // These four share id 20 and are therefore counted over the raw lines at the end, since
    // `result` would return the first alone.
    for (const char* key : {"csv", "excel", "excel_xls", "custom"})
        requests.push_back(call(20, "export_as", {key}));
    const auto t = bridge(requests);
    ASSERT_EQ(t.exit_code, 0) << t.err;

    const fs::path sorted = root / "_sorted";
    const Json mi = result(t, 3);
    ASSERT_TRUE(mi.contains("path")) << mi.dump();
    EXPECT_TRUE(named_like(mi["path"], "microinvest", "xml")) << mi["path"];
    EXPECT_EQ(fs::path(mi["path"].get<std::string>()).parent_path(), sorted);
    EXPECT_EQ(mi["note"], "1 проформа(и) не влизат в експорта — проформата не е данъчен документ.");
    // A second export never overwrites the first, even within the same second.
    const Json again = result(t, 4);
    ASSERT_TRUE(again.contains("path")) << again.dump();
    EXPECT_NE(again["path"], mi["path"]);
    EXPECT_TRUE(fs::exists(mi["path"].get<std::string>()));
    EXPECT_TRUE(fs::exists(again["path"].get<std::string>()));

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(mi["path"].get<std::string>().c_str()));
    int blocks = 0;
    for (auto acc : xml.child("TransferData").child("Accountings").children("Accounting")) {
        ++blocks;
        EXPECT_STREQ(acc.child("Company").attribute("Bulstat").value(), "200000001");
    }
    // The pro-forma has the same issuer number, so the check inside the loop would not notice it;
    // only the count shows that it stayed out.
    EXPECT_EQ(blocks, 2);

    const Json xls = result(t, 5);
    ASSERT_TRUE(xls.contains("path")) << xls.dump();
    EXPECT_TRUE(named_like(xls["path"], "microinvest", "xls")) << xls["path"];
    EXPECT_EQ(testing::read_file(xls["path"].get<std::string>()).substr(0, 4), "\xD0\xCF\x11\xE0");

    const Json algos = result(t, 6);
    ASSERT_TRUE(algos.contains("path")) << algos.dump();
    EXPECT_TRUE(named_like(algos["path"], "algos", "xml")) << algos["path"];
    pugi::xml_document batch;
    ASSERT_TRUE(batch.load_file(algos["path"].get<std::string>().c_str()));
    EXPECT_STREQ(batch.child("AsTransferFile").attribute("PeriodYearMonth").value(), "202603");

    const Json chosen = result(t, 7);
    ASSERT_TRUE(chosen.contains("path")) << chosen.dump();
    EXPECT_TRUE(named_like(chosen["path"], "microinvest_izbrani", "xml")) << chosen["path"];
    EXPECT_EQ(chosen["count"], 1);
    EXPECT_EQ(result(t, 8), (Json{{"error", "Няма избрани редове."}}));

    const Json check = result(t, 9);
    EXPECT_EQ(check["greshka"], "");
    EXPECT_TRUE(check["parent"].is_array());
    EXPECT_EQ(result(t, 10), (Json{{"parent", Json::array()},
                                   {"miss", Json::array()},
                                   {"stock", Json::array()},
                                   {"greshka", ""}}));
    // Every other format key writes its file too.
    int others = 0;
    for (const auto& line : t.lines) {
        if (line.contains("result") && line["id"] == 20) {
            EXPECT_TRUE(line["result"].contains("path")) << line.dump();
            ++others;
        }
    }
    EXPECT_EQ(others, 4);
}

TEST_F(ExportsBridge, AFolderThatCannotBeWrittenAnswersAnError) {
    three_documents();
    // `_sorted` is taken by a file, so neither the run report nor an export can go there.
    testing::write_file(root / "_sorted", "not a folder");
    auto requests = run_requests();
    requests.push_back(call(3, "export_as", {"microinvest"}));
    requests.push_back(call(4, "export_as", {"algos"}));
    requests.push_back(call(5, "export_selected", {{src(a)}, "microinvest_xls"}));
    const auto t = bridge(requests);
    // A failed export is an ordinary answer: the process goes on to the next request and still
    // ends with 0.
    ASSERT_EQ(t.exit_code, 0) << t.err;
    for (int id : {3, 4, 5}) {
        const Json answer = result(t, id);
        // The error must stand alone, without a `path` beside it that would point at a file never
        // written.
        ASSERT_EQ(answer.size(), 1u) << answer.dump();
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_NE(answer["error"].get<std::string>().find("_sorted"), std::string::npos)
            << answer.dump();
    }
    EXPECT_EQ(testing::read_file(root / "_sorted"), "not a folder");
}

TEST_F(ExportsBridge, WithoutARunEveryExportSaysSo) {
    const auto t = bridge({call(1, "export_as", {"microinvest"}),
                           call(2, "export_selected", {{"/a.pdf"}, "algos"}),
                           call(3, "precheck_lines", {"microinvest"})});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(result(t, 1), (Json{{"error", "Първо направи преглед или подреждане."}}));
    EXPECT_EQ(result(t, 2), (Json{{"error", "Първо направи преглед или подреждане."}}));
    // The pre-check treats a missing run as nothing to check and reports no failure, unlike the
    // exports above.
    EXPECT_EQ(result(t, 3)["greshka"], "");
}

}  // namespace
}  // namespace tavrix::exports
