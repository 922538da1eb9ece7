// Document lines, line memory and splits: scans whose lines sit in the lines cache, so no PDF
// reading is involved; accounts learned through the dialog's operations on plain rows.

#include "common/files.h"
#include "common/json.h"
#include "lines/lines_private.h"
#include "stores/stores.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrix::lines {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The BG prefix and any separators drop out of the memory key, which keeps only the digits, so
// this client's accounts are filed under 123456789.
constexpr std::string_view CLIENT = "BG123456789";
constexpr std::string_view SUPPLIER_EIK = "200000005";

// Builds a line from the four values these tests care about; the other members keep their
// defaults. The number n is what the account operations use to address a line, while kod or, when
// that is empty, ime decides under which key its account is remembered.
Line line(int n, std::string kod, std::string ime, double value) {
    Line out;
    out.n = n;
    out.kod = std::move(kod);
    out.ime = std::move(ime);
    out.stoinost = value;
    return out;
}

// GoogleTest constructs a new fixture for every test, so count_ restarts at 0 and home is set up
// again each time. Within one test the home is shared, so accounts learned through one scan are
// seen by later ones.
class LinesMemory : public ::testing::Test {
  protected:
    // A photograph (its own bytes, so its own hash) whose lines the service has read.
    run::FileResult scan(const std::string& name, const std::vector<Line>& lines,
                         std::optional<double> total = std::nullopt,
                         std::optional<double> vat = std::nullopt) {
        run::FileResult row;
        row.src = home.file(name);
        // The width grows with each call (40, 41, 42 and so on), which makes every picture differ.
        // Cached lines are found by content, so two identical pictures would share one set of
        // lines even under different names.
        testing::write_file(row.src, testing::make_jpeg(40 + static_cast<int>(count_++), 30));
        // An empty list leaves the cache untouched, which is how a test gets a photograph that has
        // not been read yet.
        if (!lines.empty()) _lines_cache_set(row.src, lines);
        row.fields.supplier = "Доставчик ООД";
        row.fields.eik = std::string(SUPPLIER_EIK);
        row.fields.amount_total = total;
        row.fields.vat = vat;
        return row;
    }

    // Gives the account shown for each line, in line order, with an empty string where none is
    // remembered. The get call throws when smetka is not a string, so a malformed answer fails the
    // test too.
    static std::vector<std::string> accounts(const Json& answer) {
        std::vector<std::string> out;
        for (const Json& l : answer["lines"])
            out.push_back(l["smetka"].get<std::string>());
        return out;
    }

    TempHome home;
    // Also put into file names by the table-driven tests, so that their scans do not overwrite one
    // another.
    std::size_t count_ = 0;
};

TEST_F(LinesMemory, ScanTestAndTheSingleLinesPath) {
    testing::write_file(home.file("a.bmp"), "BM");
    EXPECT_FALSE(_e_skan(home.file("a.bmp")));
    // This file is never created; its answer is false, while the absent PDF below counts as a
    // scan.
    EXPECT_FALSE(_e_skan(home.file("notes.txt")));
    testing::write_file(home.file("a.JPG"), testing::make_jpeg(20, 20));
    EXPECT_TRUE(_e_skan(home.file("a.JPG")));
    EXPECT_TRUE(_e_skan(home.file("missing.pdf")));  // cannot be read: no usable text
    // 79 characters of text make a scan, 80 a text PDF.
    testing::write_lines_pdf(home.file("t79.pdf"), {{std::string(79, 'x')}});
    testing::write_lines_pdf(home.file("t80.pdf"), {{std::string(80, 'x')}});
    EXPECT_TRUE(_e_skan(home.file("t79.pdf")));
    EXPECT_FALSE(_e_skan(home.file("t80.pdf")));

    // A photograph without cached lines offers the service reading; with them it answers them.
    const auto bare = scan("bare.jpg", {});
    // The answer still carries an empty lines array next to the offer, so a caller can walk it
    // without a special case.
    const Json offer = get_lines(bare, CLIENT);
    EXPECT_EQ(offer["lines"], Json::array());
    EXPECT_EQ(offer["can_ai"], true);
    EXPECT_EQ(offer["note"],
              "Сканиран документ или снимка — позициите не се четат наготово от "
              "файла. Мога да ги прочета с AI:");
    const auto read = scan("read.jpg", {line(1, "", "Ток", 12.5)});
    // No total was given to this scan, so osnova is null, and the comparison with the sum counts
    // as matching because there is nothing to hold it against.
    const Json shown = get_lines(read, CLIENT);
    EXPECT_EQ(shown["kak"], "AI");
    EXPECT_EQ(shown["ot_ai"], true);
    EXPECT_EQ(shown["lines"][0]["ime"], "Ток");
    EXPECT_EQ(shown["lines"][0]["predlojena"], "");
    EXPECT_EQ(shown["supplier"], "Доставчик ООД");
    EXPECT_EQ(shown["chart"], false);
    EXPECT_TRUE(shown["osnova"].is_null());
    EXPECT_EQ(shown["vrazva_se"], true);

    // A copy elsewhere finds the same lines by content.
    fs::create_directories(home.file("other"));
    fs::copy_file(read.src, home.file("other/copy.jpg"));
    // Only the path is passed and it is a new one, so nothing but the file's bytes can lead to the
    // cached line.
    const Extracted copy = redove_za_dokument(home.file("other/copy.jpg"));
    EXPECT_EQ(copy.kak, "AI");
    EXPECT_EQ(copy.lines.size(), 1u);

    // A text PDF without lines is no scan and offers nothing.
    run::FileResult text_row;
    text_row.src = home.file("t80.pdf");
    const Json text_answer = get_lines(text_row, CLIENT);
    EXPECT_EQ(text_answer["note"], "Не намерих редове в този документ.");
    EXPECT_FALSE(text_answer.contains("can_ai"));
}

TEST_F(LinesMemory, TheCacheFileIsWrittenWholeAndDamageCountsAsEmpty) {
    const auto row = scan("a.jpg", {line(1, "K-1", "Кафе „Арабика“", 7.2)});
    const auto text = common::read_text_file(lines_cache_path());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"ime\": \"Кафе „Арабика“\", "), std::string::npos) << *text;
    EXPECT_EQ(text->find("\\u"), std::string::npos);
    testing::write_file(lines_cache_path(), "{\"broken");
    // Broken JSON must read as a missing entry and not throw; the photograph then falls back to an
    // unread scan.
    EXPECT_EQ(_lines_cache_get(row.src), std::nullopt);
    EXPECT_EQ(redove_za_dokument(row.src).kak, "скан");
    _lines_cache_set(row.src, {line(1, "", "Чай", 3.0)});  // a damaged cache is replaced
    ASSERT_TRUE(_lines_cache_get(row.src));
    EXPECT_EQ(_lines_cache_get(row.src)->front().ime, "Чай");
}

TEST_F(LinesMemory, KeysPreferTheCodeAndBelongToOneClientAndSupplier) {
    // The key is client digits, supplier digits and the line's own part, joined by bars. A code
    // wins over the name and is trimmed and lowercased.
    EXPECT_EQ(red_klyuch("BG 123-456-789", "BG200000005", " ABC-123456 ", "Кабел"),
              "123456789|200000005|abc-123456");
    // A client text without digits leaves the first part empty. With no code the name is used:
    // runs of spaces and the line break shrink to one space, and Cyrillic is lowercased as well.
    EXPECT_EQ(red_klyuch("Фирма ООД", "200000005", "", "  Кабел   ПВ-А\n3x2,5 "),
              "|200000005|кабел пв-а 3x2,5");

    const auto first = scan(
        "first.jpg", {line(1, "ABC-123456", "Кабел ПВ-А 3x2,5", 10), line(2, "", "Пясък  фин", 5)});
    // The account is stored trimmed, and a line number may come as a number or as text. Number 9
    // matches no line and "x" is no number, so both are refused below.
    ASSERT_EQ(set_line_account(first, CLIENT, 1, " 601/1 ")["ok"], true);
    ASSERT_EQ(set_line_account(first, CLIENT, "2", "302")["ok"], true);
    EXPECT_EQ(set_line_account(first, CLIENT, 9, "302")["ok"], false);
    EXPECT_EQ(set_line_account(first, CLIENT, "x", "302")["ok"], false);
    EXPECT_EQ(accounts(get_lines(first, CLIENT)), (std::vector<std::string>{"601/1", "302"}));

    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::string client;
        std::string eik;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"code kept when the name changes, name kept beyond case and spaces",
         {line(1, "abc-123456", "Кабел (нов)", 3), line(2, "", "ПЯСЪК фин", 1)},
         std::string(CLIENT),
         std::string(SUPPLIER_EIK),
         {"601/1", "302"}},
        {"a name in other words loses its account",
         {line(1, "", "Пясък едър", 1)},
         std::string(CLIENT),
         std::string(SUPPLIER_EIK),
         {""}},
        {"another client has no memory",
         {line(1, "ABC-123456", "Кабел", 3)},
         "987654321",
         std::string(SUPPLIER_EIK),
         {""}},
        {"another supplier has no memory",
         {line(1, "ABC-123456", "Кабел", 3)},
         std::string(CLIENT),
         "131111111",
         {""}},
    };
    for (const Case& c : cases) {
        // The counter is needed in the name because the first eight characters can repeat: both
        // cases that begin with "another " would otherwise write the same file. They become
        // "another 3.jpg" and "another 4.jpg".
        auto row =
            scan(std::string(c.what).substr(0, 8) + std::to_string(count_) + ".jpg", c.lines);
        // scan() always fills in the default supplier, so the case's own must be set afterwards.
        // It is part of the key and therefore decides which accounts are found.
        row.fields.eik = c.eik;
        EXPECT_EQ(accounts(get_lines(row, c.client)), c.expected) << c.what;
    }

    // An empty account forgets the line.
    ASSERT_EQ(set_line_account(first, CLIENT, 2, "  ")["ok"], true);
    EXPECT_EQ(accounts(get_lines(first, CLIENT)), (std::vector<std::string>{"601/1", ""}));
}

TEST_F(LinesMemory, BulkOperationsSaveOnceAndSkipWhatCannotBeRead) {
    std::vector<Line> five;
    for (int n = 1; n <= 5; ++n)
        five.push_back(line(n, "", "Артикул " + std::to_string(n), n));
    const auto row = scan("five.jpg", five);

    // Each pair fails for its own reason: an empty account, a line that does not exist, a number
    // that cannot be read, a null account. Skipping is no error, so ok stays true, and the memory
    // key is not even created in the settings.
    const Json skipped = confirm_lines(
        row, CLIENT, Json::parse(R"([[2, ""], [7, "602/1"], ["x", "1"], [3, null]])"));
    EXPECT_EQ(skipped, (Json{{"ok", true}, {"saved", 0}}));
    EXPECT_FALSE(stores::load_config().contains(LINE_MEMORY_KEY));

    // Line numbers as text and as a whole-valued double are both accepted, and the account is
    // trimmed.
    EXPECT_EQ(confirm_lines(row, CLIENT, Json::parse(R"([["2", " 602/1 "], [4.0, "604"]])")),
              (Json{{"ok", true}, {"saved", 2}}));
    EXPECT_EQ(accounts(get_lines(row, CLIENT)),
              (std::vector<std::string>{"", "602/1", "", "604", ""}));

    EXPECT_EQ(smetka_na_vsichki_redove(row, CLIENT, "601"), (Json{{"ok", true}, {"broj", 5}}));
    EXPECT_EQ(accounts(get_lines(row, CLIENT)), std::vector<std::string>(5, "601"));
    EXPECT_EQ(smetka_na_vsichki_redove(row, CLIENT, ""), (Json{{"ok", true}, {"broj", 5}}));
    EXPECT_EQ(accounts(get_lines(row, CLIENT)), std::vector<std::string>(5, ""));
    // Forgetting the last account leaves an empty object behind; the key itself stays, unlike
    // after the skipped call above, where it was never written.
    EXPECT_EQ(stores::load_config()[LINE_MEMORY_KEY], Json::object());

    const auto none = scan("none.jpg", {});
    // A document without lines answers false here, whereas confirm_lines answers true when it
    // merely skips everything.
    EXPECT_EQ(smetka_na_vsichki_redove(none, CLIENT, "601"), (Json{{"ok", false}, {"broj", 0}}));
    EXPECT_EQ(set_line_account(none, CLIENT, 1, "601")["ok"], false);
}

TEST_F(LinesMemory, AFailedSaveAnswersNotOk) {
    const auto row = scan("a.jpg", {line(1, "", "Ток", 10)});
    // The settings file's place is taken by a folder: nothing can be written there.
    fs::create_directories(stores::settings_path());
    EXPECT_EQ(set_line_account(row, CLIENT, 1, "601")["ok"], false);
    EXPECT_EQ(smetka_na_vsichki_redove(row, CLIENT, "601")["ok"], false);
    EXPECT_EQ(confirm_lines(row, CLIENT, Json::parse(R"([[1, "601"]])"))["ok"], false);
}

TEST_F(LinesMemory, SplitsAndTheSumAgainstTheBase) {
    testing::UserLocale bulgarian;
    struct Case {
        const char* what;
        std::vector<Line> lines;
        // Must be as long as lines, since the loop below indexes both with the same i.
        std::vector<std::string> accounts;  // per line; empty: not remembered
        std::optional<double> total, vat;
        std::optional<LineSplit> split;
        std::optional<LineSplit> aligned;  // the split in the base's sign
        bool matches;
    };
    // The base is total minus VAT. First case: 57.6 - 9.6 = 48, which equals 40 + 8, though the
    // split holds only the remembered 40. Credit note: the base is 40 and the lines give -40, so
    // magnitudes are compared and the aligned split turns positive. A small difference is
    // tolerated: 0.1 + 0.2 + 119.74 = 120.04 still matches 120, while 120.06 does not.
    const Case cases[] = {
        {"one remembered line of two",
         {line(1, "", "Ел. енергия", 40), line(2, "", "Такса", 8)},
         {"601/1", ""},
         57.6,
         9.6,
         LineSplit{{"601/1", 40}},
         LineSplit{{"601/1", 40}},
         true},
        {"a discount line keeps its minus",
         {line(1, "", "Стока", 100), line(2, "", "Отстъпка", -10)},
         {"304", "304/9"},
         108,
         18,
         LineSplit{{"304", 100}, {"304/9", -10}},
         LineSplit{{"304", 100}, {"304/9", -10}},
         true},
        {"a credit note's minus lines against its base held as a magnitude",
         {line(1, "", "Връщане", -40)},
         {"601/1"},
         48,
         8,
         LineSplit{{"601/1", -40}},
         LineSplit{{"601/1", 40}},
         true},
        {"amounts of one account add up in cents",
         {line(1, "", "А", 0.1), line(2, "", "Б", 0.2), line(3, "", "В", 119.74)},
         {"602", "602", "602"},
         120,
         std::nullopt,
         LineSplit{{"602", 120.04}},
         LineSplit{{"602", 120.04}},
         true},
        {"120.06 against 120.00 does not match",
         {line(1, "", "Г", 120.06)},
         {""},
         144,
         24,
         std::nullopt,
         std::nullopt,
         false},
        {"without a total there is nothing to compare",
         {line(1, "", "Д", 5)},
         {""},
         std::nullopt,
         1,
         std::nullopt,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        const auto row = scan("doc" + std::to_string(count_) + ".jpg", c.lines, c.total, c.vat);
        // All cases share one client, supplier and memory, so accounts pile up from case to case.
        // The line names must stay distinct: a repeated one would inherit an earlier account and
        // spoil the cases that expect no split.
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            if (!c.accounts[i].empty()) {
                ASSERT_EQ(set_line_account(row, CLIENT, c.lines[i].n, c.accounts[i])["ok"], true);
            }
        }
        const auto split = razbivki_za_dokumenta(row.src, SUPPLIER_EIK, CLIENT);
        EXPECT_EQ(split, c.split) << c.what;
        // A missing amount counts as zero. In the last case this gives -1, which does no harm
        // because there is no split to align.
        const double base = c.total.value_or(0) - c.vat.value_or(0);
        EXPECT_EQ(razbivki_kum_osnovata(split, base), c.aligned) << c.what;
        EXPECT_EQ(get_lines(row, CLIENT)["vrazva_se"], c.matches) << c.what;
        // The export's client text decides whose memory counts.
        EXPECT_EQ(razbivki_za_dokumenta(row.src, SUPPLIER_EIK, "999999999"), std::nullopt)
            << c.what;
    }
}

TEST_F(LinesMemory, TextPdfLinesAreReadAfreshLearnedAndSplit) {
    testing::UserLocale bulgarian;
    run::FileResult row;
    row.src = home.file("tekst.pdf");
    testing::write_lines_pdf(row.src, {{"Фактура № 0000000123 от 02.03.2026 г.",
                                        "Доставчик: Доставчик ООД, ЕИК 200000005, гр. София",
                                        "Кабел ПВ-А 3x2,5 4 м 10,00 40,00",
                                        "Винт М6 поцинкован 6 бр. 10,00 60,00", "Общо: 100,00"}});
    // This row does not come from scan(), so the supplier and the amounts that form the base, 120
    // - 20 = 100, are set by hand.
    row.fields.eik = std::string(SUPPLIER_EIK);
    row.fields.amount_total = 120;
    row.fields.vat = 20;

    const Json shown = get_lines(row, CLIENT);
    EXPECT_EQ(shown["kak"], "текст");
    EXPECT_EQ(shown["ot_ai"], false);
    // Only the two item rows may become lines. Were the "Общо" row taken as a third, the sum would
    // be 200 and no longer match the base.
    ASSERT_EQ(shown["lines"].size(), 2u) << shown.dump();
    EXPECT_EQ(shown["lines"][1]["ime"], "Винт М6 поцинкован");
    EXPECT_EQ(shown["sbor"], 100.0);
    EXPECT_EQ(shown["vrazva_se"], true);
    EXPECT_FALSE(shown.contains("can_ai"));

    ASSERT_EQ(set_line_account(row, CLIENT, 2, "302")["ok"], true);
    EXPECT_EQ(accounts(get_lines(row, CLIENT)), (std::vector<std::string>{"", "302"}));
    // The function gets just the path, so it reads the PDF again and finds the account by the
    // line's name; 60 is the amount of the second item, 6 x 10,00.
    EXPECT_EQ(razbivki_za_dokumenta(row.src, SUPPLIER_EIK, CLIENT), (LineSplit{{"302", 60}}));
    // Lines of a text PDF are never cached.
    EXPECT_EQ(_lines_cache_get(row.src), std::nullopt);
    EXPECT_FALSE(fs::exists(lines_cache_path()));
}

}  // namespace
}  // namespace tavrix::lines
