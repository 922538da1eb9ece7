// Reading a scan's lines by the extraction service and suggesting accounts from the client's
// chart, against a fake service on 127.0.0.1.

#include "accounts/accounts.h"
#include "lines/lines_private.h"
#include "run/http_service_private.h"
#include "testkit/fake_service.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

namespace tavrix::lines {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::TempHome;

// The chart of accounts is saved and looked up under this id, so a test has to pass the same value
// to the chart calls and to the calls that read or suggest.
constexpr std::string_view CLIENT = "123456789";

// Member order matters here: `service` is built from `fake.url()`, so `fake` must be declared
// before it. Destruction runs the other way, so the client goes first, then the fake service, then
// the temporary home.
class LinesService : public ::testing::Test {
  protected:
    LinesService() : service(fake.url()) {}

    // A document as the line reader receives it, with its header already filled. The total of 24.0
    // and the VAT of 4.0 give a net base of 20.0, against which the sum of the lines is compared.
    run::FileResult row(const fs::path& src) {
        run::FileResult r;
        r.src = src;
        r.fields.supplier = "Доставчик ООД";
        r.fields.eik = "200000005";
        r.fields.amount_total = 24.0;
        r.fields.vat = 4.0;
        return r;
    }
    // Writes a real JPEG into the temporary home, so a reading gets past image preparation and
    // reaches the service.
    run::FileResult photo(const std::string& name, int width = 64) {
        const fs::path path = home.file(name);
        testing::write_file(path, testing::make_jpeg(width, 48));
        return row(path);
    }
    // Lines read for `r` by the service answering `redove`.
    Json read_with(const run::FileResult& r, const Json& redove) {
        // Queues one answer for the one request this reading is expected to make. If the lines
        // came from the cache, the answer would stay queued and be given to a later request.
        fake.push(FakeReply::json({{"redove", redove}}));
        return read_lines_ai(r, CLIENT, service);
    }

    TempHome home;
    FakeService fake;
    run::HttpExtractionService service;
};

// Follows one scan from unread to cached. Ten items come back and four are kept: the total row,
// `Пренос`, the nameless row, the row without an amount, the `1.234,50` row and the bare string do
// not become lines.
TEST_F(LinesService, AScannedPdfIsOneCallWithAllPagesAndIsReadOnce) {
    testing::UserLocale bulgarian;
    const fs::path pdf = home.file("scan.pdf");
    testing::write_scanned_pdf(pdf, 3);
    const auto r = row(pdf);
    // Before any reading the document only reports that it can be read by the service; `get_lines`
    // itself sends nothing, as the request count further down confirms.
    EXPECT_EQ(get_lines(r, CLIENT)["can_ai"], true);

    // Amounts come both as JSON numbers and as strings with a decimal comma, and names carry stray
    // spaces and a line break, because the answer has to be normalised before it is checked and
    // stored.
    const Json answer = read_with(r, Json::parse(R"([
        {"ime": "  Винт\n M6 ", "kod": " V-6 ", "mqrka": "бр.", "kolichestvo": "3", "cena": "1,333",
         "stoinost": "4,00"},
        {"ime": "Шайба", "kolichestvo": 3, "cena": 1.333, "stoinost": 4.10},
        {"ime": "Монтаж", "stoinost": "12,50"},
        {"ime": "Доставка", "stoinost": 12.5},
        {"ime": "Общо:", "stoinost": 33.1},
        {"ime": "Пренос", "kolichestvo": 1, "cena": 10, "stoinost": 10},
        {"ime": "", "stoinost": 1},
        {"ime": "Без стойност", "stoinost": null},
        {"ime": "Хиляди", "stoinost": "1.234,50"},
        "не е обект"
    ])"));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/extract-lines");
    EXPECT_EQ(requests[0].body_kind, "images_b64");
    EXPECT_EQ(requests[0].images.size(), 3u);
    EXPECT_EQ(requests[0].media_type, "image/jpeg");

    // The dump is printed on failure, since a wrong count alone would not tell which of the ten
    // items was kept or dropped.
    ASSERT_EQ(answer["lines"].size(), 4u) << answer.dump();
    EXPECT_EQ(answer["kak"], "AI");
    EXPECT_EQ(answer["ot_ai"], true);
    const Json& first = answer["lines"][0];
    EXPECT_EQ(first["n"], 1);
    // Spaces at the ends are trimmed and the inner run of line break and space becomes one space.
    // The code `" V-6 "` is trimmed in the same way.
    EXPECT_EQ(first["ime"], "Винт M6");
    EXPECT_EQ(first["kod"], "V-6");
    EXPECT_EQ(first["mqrka"], "бр.");
    EXPECT_EQ(first["stoinost"], 4.0);
    EXPECT_EQ(first["cena"], 1.333);
    // 3 × 1.333 = 3.999, which is close enough to the stated 4.00 to count as matching.
    EXPECT_EQ(first["ok"], true);
    // The same 3.999 against 4.10 is about 0.10 off, so the line fails the check.
    EXPECT_EQ(answer["lines"][1]["ok"], false);  // kept, flagged
    // With no quantity and no price there is nothing to multiply, so the check has no result,
    // which differs from a failed one.
    EXPECT_TRUE(answer["lines"][2]["ok"].is_null());
    // `"12,50"` and `12.5` must give the same number.
    EXPECT_EQ(answer["lines"][2]["stoinost"], answer["lines"][3]["stoinost"]);
    EXPECT_EQ(answer["lines"][3]["n"], 4);
    // 4.00 + 4.10 + 12.50 + 12.50 = 33.1, so the line that failed its own check still counts in
    // the sum.
    EXPECT_EQ(answer["sbor"], 33.1);
    // 24.0 total − 4.0 VAT = 20.0, and the lines' 33.1 does not agree with it, so the document is
    // marked as not tying up.
    EXPECT_EQ(answer["osnova"], 20.0);
    EXPECT_EQ(answer["vrazva_se"], false);

    // The second opening and the second reading come from the lines cache.
    EXPECT_EQ(read_lines_ai(r, CLIENT, service), answer);
    EXPECT_EQ(get_lines(r, CLIENT), answer);
    EXPECT_EQ(fake.request_count(), 1u);
}

// No failure here may be cached. The same photo serves all four service cases, and each one
// reaches the service only because the case before it stored nothing.
TEST_F(LinesService, FailuresLeaveTheDocumentUnread) {
    const auto r = photo("a.jpg");
    struct Case {
        FakeReply reply;
        Json expected;
    };
    // The first two cases give the same result by different ways: an answer whose only row is a
    // total is left with no lines, and an answer without `redove` has none to begin with. Both
    // leave `can_ai` true, so the user may try again.
    const Case cases[] = {
        {FakeReply::json({{"redove", Json::array({{{"ime", "Общо"}, {"stoinost", 3}}})}}),
         {{"lines", Json::array()},
          {"can_ai", true},
          {"note",
           "AI не намери позиции на този документ. Ако сканът е блед или крив, опитай "
           "с по-добро копие."}}},
        {FakeReply::json(Json::object()),
         {{"lines", Json::array()},
          {"can_ai", true},
          {"note",
           "AI не намери позиции на този документ. Ако сканът е блед или крив, опитай "
           "с по-добро копие."}}},
        {FakeReply::error(404, "Not Found"),
         {{"error", "Сървърът още няма тази функция. Табло → „Качи сървъра“, после пробвай пак."}}},
        {FakeReply::error(503, "Претоварен."), {{"error", "Претоварен."}}},
    };
    for (const Case& c : cases) {
        fake.push(c.reply);
        EXPECT_EQ(read_lines_ai(r, CLIENT, service), c.expected);
        EXPECT_EQ(_lines_cache_get(r.src), std::nullopt);
    }

    // From here on the input fails while being prepared: an unsupported format, a PDF without
    // pages and bytes that are no PDF. Each has its own message and none of them reaches the
    // service.
    testing::write_file(home.file("a.bmp"), "BM....");
    EXPECT_EQ(read_lines_ai(row(home.file("a.bmp")), CLIENT, service),
              (Json{{"error", "Форматът .bmp не се чете от AI (ползвай PDF, JPG или PNG)."}}));
    testing::write_empty_pdf(home.file("empty.pdf"));
    EXPECT_EQ(read_lines_ai(row(home.file("empty.pdf")), CLIENT, service),
              (Json{{"error", "Не можах да превърна страниците в изображения."}}));
    testing::write_file(home.file("bad.pdf"), "not a pdf");
    EXPECT_EQ(read_lines_ai(row(home.file("bad.pdf")), CLIENT, service),
              (Json{{"error", "Не можах да подготвя изображенията (PdfError)."}}));
    // Four requests for the four queued replies; the three local failures added none.
    EXPECT_EQ(fake.request_count(), 4u);
}

// The checks build on each other in order: no chart, a chart with nothing suitable, a full chart,
// then failures, and at last a document with nothing left to ask. Each step relies on the cache
// and the chart left by the one before.
TEST_F(LinesService, SuggestionsComeOnlyFromTheOfferedAccountsAboveTheThreshold) {
    const auto r = photo("a.jpg");
    // The lines are put straight into the cache, so suggesting can be tested without a reading
    // first and the requests recorded are those of the suggestions alone.
    _lines_cache_set(
        r.src,
        {Line{1, "", "Ток", "", {}, {}, 10.0, {}}, Line{2, "", "Вода", "", {}, {}, 5.0, {}},
         Line{3, "", "Бензин", "", {}, {}, 5.0, {}}, Line{4, "", "Кафе", "", {}, {}, 1.0, {}}});
    EXPECT_EQ(suggest_lines(r, CLIENT, service),
              (Json{{"error",
                     "Няма зареден сметкоплан за тази фирма — предложенията идват от "
                     "него."}}));
    // A chart exists now, but 401 and 703 lie outside the groups that suit lines, which gives a
    // different error from having no chart.
    ASSERT_TRUE(accounts::chart_save(CLIENT, {{"401", "Доставчици"}, {"703", "Приходи"}}, "a.csv"));
    EXPECT_EQ(suggest_lines(r, CLIENT, service),
              (Json{{"error", "В плана няма сметки за артикули и разходи (групи 20–32, 60–61)."}}));

    ASSERT_TRUE(accounts::chart_save(CLIENT,
                                     {{"302", "Материали"},
                                      {"601", "Разходи за материали"},
                                      {"601/1", "Ел. енергия"},
                                      {"601/2", "Вода"},
                                      {"602", "Външни услуги"},
                                      {"401", "Доставчици"},
                                      {"2041", "Компютри"}},
                                     "a.csv"));
    // 601 is left out because it has the sub-accounts 601/1 and 601/2, and 401 because of its
    // group. 2041 belongs to group 20 and stays last, as in the chart, where sorting by text would
    // put it first.
    std::vector<Json> offered;
    for (const auto& item : _smetki_za_predlozhenie(*accounts::chart_get(CLIENT)))
        offered.push_back(item["nomer"]);
    EXPECT_EQ(offered, (std::vector<Json>{"302", "601/1", "601/2", "602", "2041"}));

    ASSERT_EQ(set_line_account(r, CLIENT, 4, "602")["ok"], true);
    // Six suggestions, of which only the first is shown: `" 601/1 "` is trimmed and its 0.6 is
    // just enough. The others fail by confidence, by an account that is not offered, by a line
    // number that is no number, or because the line is already settled.
    fake.push(FakeReply::json(Json::parse(R"({"redove": [
        {"n": 1, "smetka": " 601/1 ", "uverenost": 0.6},
        {"n": 2, "smetka": "601/2", "uverenost": 0.59},
        {"n": 3, "smetka": "401", "uverenost": 0.99},
        {"n": 3, "smetka": "601", "uverenost": 0.9},
        {"n": "x", "smetka": "302", "uverenost": 0.9},
        {"n": 4, "smetka": "302", "uverenost": 0.9}
    ]})")));
    const Json answer = suggest_lines(r, CLIENT, service);
    const auto sent = fake.requests().back().body;
    EXPECT_EQ(sent["redove"], Json::parse(R"([{"n": 1, "ime": "Ток"}, {"n": 2, "ime": "Вода"},
                                             {"n": 3, "ime": "Бензин"}])"));
    EXPECT_EQ(sent["smetki"].size(), 5u);
    EXPECT_EQ(sent["smetki"][0], (Json{{"nomer", "302"}, {"ime", "Материали"}}));
    std::vector<std::string> proposed;
    for (const Json& l : answer["lines"])
        proposed.push_back(l["predlojena"].get<std::string>());
    // 601 is a parent account, 401 is not offered, 0.59 is under the threshold, and line 4
    // keeps its remembered account.
    EXPECT_EQ(proposed, (std::vector<std::string>{"601/1", "", "", ""}));
    EXPECT_EQ(answer["lines"][3]["smetka"], "602");
    EXPECT_EQ(answer["predlojeni"], 2);  // line 4's suggestion counts as kept, but is not shown
    // Counts what the service returned before any filtering, so the unusable items are included.
    EXPECT_EQ(answer["vurnati"], 6);
    EXPECT_EQ(answer["chart"], true);

    struct Case {
        FakeReply reply;
        std::string error;
    };
    // A 500 is reported by its status and the server's own text is dropped, whereas the line
    // reading above passes on the text that came with a 503.
    const Case cases[] = {
        {FakeReply::error(404, "Not Found"),
         "Сървърът още няма тази функция. Табло → „Качи сървъра“, после пробвай пак."},
        {FakeReply::error(500, "Срив."), "Сървърът отказа (500). Попълни ръчно."},
        {FakeReply::garbage(),
         "Предложенията не дойдоха (сървърът върна невалиден отговор). Попълни ръчно."},
    };
    // Suggestions are not stored as chosen accounts, so lines are still open on each pass and a
    // request is still made.
    for (const Case& c : cases) {
        fake.push(c.reply);
        EXPECT_EQ(suggest_lines(r, CLIENT, service), (Json{{"error", c.error}}));
    }

    // With every line remembered nothing is sent.
    const std::size_t before = fake.request_count();
    ASSERT_EQ(smetka_na_vsichki_redove(r, CLIENT, "602")["ok"], true);
    const Json unchanged = suggest_lines(r, CLIENT, service);
    EXPECT_EQ(unchanged, get_lines(r, CLIENT));
    EXPECT_EQ(fake.request_count(), before);
}

}  // namespace
}  // namespace tavrix::lines
