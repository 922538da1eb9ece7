/*
 * Checks `analyze`, which takes a document from path to invoice fields, with a fake service giving
 * the answers. The content of the file picks the route: a PDF with enough text goes out as text,
 * other PDFs as page images, and pictures as one shrunk JPEG. A weak text answer is tried again
 * from images, and text readings are also checked for swapped parties. Failures come back as a
 * note beside an empty record, and only results without a note enter the cache. That cache is
 * shared by the whole process, so it has to be cleared between tests.
 */
#include "run/http_service_private.h"
#include "run/pdf_private.h"
#include "run/run_private.h"

#include "common/text.h"
#include "testkit/fake_service.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::PdfText;

// A complete answer in the service's own key names, which are not always those of the record:
// `payment_method` arrives in `payment`. It lacks nothing, so a text reading that gets it makes a
// single request.
const Json FULL = {{"supplier", "Пример ООД"},
                   {"eik", "123456789"},
                   {"recipient", "Клиент ЕООД"},
                   {"recipient_eik", "987654321"},
                   {"vat_full", "BG123456789"},
                   {"date", "2026-03-01"},
                   {"amount_total", 120.0},
                   {"vat", 20.0},
                   {"invoice_number", "0000001234"},
                   {"doc_type", "invoice"},
                   {"currency", "EUR"},
                   {"payment_method", "по банка"},
                   {"confidence", 0.9}};
// Only the supplier: weak (number, date and total missing).
const Json WEAK = {{"supplier", "Пример ООД"}, {"confidence", 0.4}};

// Repeats a whole string, since `std::string(n, c)` repeats a single byte and a Cyrillic letter
// takes two.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Lines enough for a text layer.
std::vector<std::string> invoice_lines() {
    // The lines together must stay above 80 characters, or the PDF would count as a scan and be
    // sent as images.
    return {"ФАКТУРА № 0000001234 / 01.03.2026", "Доставчик: Пример ООД, ЕИК 123456789",
            "Получател: Клиент ЕООД, ЕИК 987654321", "Сума за плащане: 120.00 EUR"};
}

// `service_` takes its address from `fake_`, so it must be declared after it. The cache is cleared
// both before and after, because it outlives the fixture and could otherwise answer for another
// test.
class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tavrix::testing::make_temp_dir("tavrix-reader");
        clear_extract_cache();
        // Given whenever no reply has been queued with `push`; a queued one is used first, and
        // once.
        fake_.set_default(FakeReply::fields(FULL));
    }
    void TearDown() override {
        clear_extract_cache();
        fs::remove_all(dir_);
    }
    fs::path file(const std::string& name) const { return dir_ / name; }
    fs::path text_pdf(const std::string& name = "text.pdf") const {
        testing::write_lines_pdf(file(name), {invoice_lines()});
        return file(name);
    }
    fs::path put(const std::string& name, const std::string& bytes) const {
        tavrix::testing::write_file(file(name), bytes);
        return file(name);
    }
    ReadResult read(const fs::path& path) { return analyze(path, service_); }

    fs::path dir_;
    FakeService fake_;
    HttpExtractionService service_{fake_.url()};
};

// ---- Routing --------------------------------------------------------------------------------

TEST_F(ReaderTest, TextPdfIsReadFromItsText) {
    const auto path = text_pdf();
    const ReadResult r = read(path);
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.fields.supplier, "Пример ООД");
    EXPECT_EQ(r.fields.amount_total, 120.0);
    EXPECT_EQ(r.fields.payment, "по банка");
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/extract");
    EXPECT_EQ(reqs[0].body_kind, "text");
    // This text is below the cutting limit, so it is sent exactly as extracted.
    EXPECT_EQ(reqs[0].body["text"], _pdf_text(path));
}

TEST_F(ReaderTest, ScannedPdfIsReadFromAllItsPagesInOneCall) {
    testing::write_scanned_pdf(file("scan.pdf"), 2);
    const ReadResult r = read(file("scan.pdf"));
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.fields.invoice_number, "0000001234");
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body_kind, "images_b64");
    EXPECT_EQ(reqs[0].media_type, "image/jpeg");
    ASSERT_EQ(reqs[0].image_sizes.size(), 2u);
    // Pages rendered at 150 dpi stay under the 2000-pixel limit for the longer side, so they keep
    // the size of a full A4 page.
    for (const auto& size : reqs[0].image_sizes) {
        EXPECT_NEAR(size.width, 1240, 1);
        EXPECT_NEAR(size.height, 1754, 1);
    }
}

// One page over the limit. The sixteenth is dropped without a note, so the reading counts as a
// success.
TEST_F(ReaderTest, ScansSendAtMostFifteenPages) {
    testing::write_scanned_pdf(file("long.pdf"), 16);
    EXPECT_EQ(read(file("long.pdf")).note, "");
    ASSERT_EQ(fake_.request_count(), 1u);
    EXPECT_EQ(fake_.requests()[0].image_sizes.size(), 15u);
}

TEST_F(ReaderTest, ImagesAreSentAsOneShrunkJpeg) {
    struct Case {
        std::string name;
        std::string bytes;
        ImageSize sent;
    };
    // Sizes are those sent, after turning and shrinking: 4000 × 3000 is halved to 2000 × 1500, and
    // 400 × 300 with orientation 6 becomes 300 × 400. Of the two-page TIFF only one picture is
    // sent.
    const Case cases[] = {
        {"big.jpg", testing::make_jpeg(4000, 3000), {2000, 1500}},
        {"small.JPEG", testing::make_jpeg(1800, 1200), {1800, 1200}},
        {"turned.jpg", testing::make_jpeg(400, 300, 6), {300, 400}},
        {"scan.png", testing::make_png(500, 700, true), {500, 700}},
        {"pages.tiff", testing::make_tiff(600, 800, 2), {600, 800}},
        {"cmyk.jpg", testing::make_cmyk_jpeg(300, 200), {300, 200}},
    };
    for (const auto& c : cases) {
        // The fake keeps recording across the loop, so without this `reqs[0]` would still be the
        // request of the first case.
        fake_.clear_requests();
        const ReadResult r = read(put(c.name, c.bytes));
        EXPECT_EQ(r.note, "") << c.name;
        EXPECT_EQ(r.fields.supplier, "Пример ООД");
        const auto reqs = fake_.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.name;
        EXPECT_EQ(reqs[0].body_kind, "image_b64") << c.name;
        EXPECT_EQ(reqs[0].media_type, "image/jpeg") << c.name;
        ASSERT_EQ(reqs[0].image_sizes.size(), 1u);
        EXPECT_EQ(reqs[0].image_sizes[0], c.sent) << c.name;
    }
}

// Scanner and phone apps mislabel files: the content decides what is read, in both directions.
TEST_F(ReaderTest, FilesAreReadByWhatTheyHoldNotByTheirEnding) {
    const std::string text = tavrix::testing::read_file(text_pdf("real.pdf"));
    const std::string png = testing::make_png(500, 700, true);
    struct Case {
        std::string name;
        std::string bytes;
        std::string kind;
        std::string body_kind;
    };
    // `scan.bmp` is read because it holds a JPEG; the ending alone does not refuse a file. The
    // text PDFs go out as text even under a picture's name, so the route follows the content as
    // well.
    const Case cases[] = {
        {"saved-as.jpg", text, "pdf", "text"},
        {"SAVED.PNG", text, "pdf", "text"},
        {"photo.pdf", testing::make_jpeg(800, 600), "jpg", "image_b64"},
        {"scan.pdf", png, "png", "image_b64"},
        {"noending", png, "png", "image_b64"},
        {"scan.bmp", testing::make_jpeg(300, 200), "jpg", "image_b64"},
        {"pages.jpg", testing::make_tiff(600, 800, 1), "tiff", "image_b64"},
        // A header after a few stray bytes is still a PDF.
        {"junk.jpg", "\r\n\r\n" + text, "pdf", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_requests();
        const fs::path path = put(c.name, c.bytes);
        EXPECT_EQ(content_kind(path), c.kind);
        const ReadResult r = read(path);
        EXPECT_EQ(r.note, "");
        EXPECT_EQ(r.fields.supplier, "Пример ООД");
        const auto reqs = fake_.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].body_kind, c.body_kind);
    }
    // Content that is not recognised and a file that cannot be opened both give an empty kind and
    // no exception, which leaves it to the caller to tell them apart.
    EXPECT_EQ(content_kind(put("words.pdf", "plain words")), "");
    EXPECT_EQ(content_kind(file("missing.jpg")), "");
}

// 79 characters are still a scan and 80 are a text layer. The count is in characters after
// trimming: `Ж` takes two bytes, so a count of bytes would pass the limit already at 40 letters.
TEST_F(ReaderTest, TextLayerThresholdIsEightyCharacters) {
    for (int n : {79, 80}) {
        clear_extract_cache();
        fake_.clear_requests();
        const auto path = file("t" + std::to_string(n) + ".pdf");
        testing::write_text_pdf(path, {{{20, 100, repeat("Ж", n), 5}}});
        // Makes sure the written PDF really yields `n` characters; if a letter were lost in
        // extraction, the case would test a different length from the one it names.
        ASSERT_EQ(common::length_cp(common::trim(_pdf_text(path))), size_t(n));
        EXPECT_EQ(read(path).note, "");
        ASSERT_EQ(fake_.request_count(), 1u);
        EXPECT_EQ(fake_.requests()[0].body_kind, n == 79 ? "images_b64" : "text") << n;
    }
}

TEST(SkasiTekst, KeepsHeadAndTailAroundTheMarker) {
    EXPECT_EQ(_skasi_tekst(""), "");
    const std::string exact = repeat("я", 6000);
    // Exactly 6000 characters pass untouched although they take 12000 bytes, so the limit is in
    // characters.
    EXPECT_EQ(_skasi_tekst(exact), exact);

    // Built and compared as UTF-32, where one element is one character. The letters run in a cycle
    // of 32, so a cut that is off by one shows as a mismatch, which a single repeated letter would
    // hide.
    std::u32string long_text;
    for (int i = 0; i < 6001; ++i)
        long_text.push_back(U'а' + (i % 32));
    const std::string cut = _skasi_tekst(common::to_utf8(long_text));
    const std::u32string cut32 = common::to_u32(cut);
    // 3600 from the head, 47 for the marker with two line breaks on each side, and 2340 from the
    // tail make 5987. The result has the same length however long the input was.
    ASSERT_EQ(cut32.size(), 5987u);
    EXPECT_EQ(cut32.substr(0, 3600), long_text.substr(0, 3600));
    EXPECT_EQ(cut32.substr(cut32.size() - 2340), long_text.substr(6001 - 2340));
    EXPECT_EQ(common::to_utf8(cut32.substr(3600, 47)), "\n\n" + std::string(SKASI_MARKER) + "\n\n");
}

TEST_F(ReaderTest, LongTextIsCutBeforeSending) {
    std::vector<std::vector<std::string>> pages(5);
    for (int i = 0; i < 200; ++i) {
        // 40 lines on each of 5 pages, every line at least 46 characters, so the text is over 9000
        // characters and well past the limit of 6000.
        pages[i / 40].push_back("Ред " + std::to_string(i) + " " + repeat("х", 40));
    }
    testing::write_lines_pdf(file("long.pdf"), pages);
    EXPECT_EQ(read(file("long.pdf")).note, "");
    ASSERT_EQ(fake_.request_count(), 1u);
    EXPECT_EQ(fake_.requests()[0].text_length, 5987u);
}

// ---- Weak results ---------------------------------------------------------------------------

TEST(SlabRezultat, TwoMissingFieldsMakeAWeakResult) {
    invoice::InvoiceFields rec;
    rec.supplier = "Пример";
    rec.amount_total = 10.0;
    EXPECT_TRUE(_slab_rezultat(rec));  // no number, no date
    rec.invoice_number = "12";
    EXPECT_FALSE(_slab_rezultat(rec));  // only the date missing
    // A field of spaces counts as missing: supplier and date are now absent, which makes two,
    // while the number `12` still gives the record a head.
    rec.supplier = "  ";
    EXPECT_TRUE(_slab_rezultat(rec));
    EXPECT_FALSE(_bez_glava(rec));
    rec.invoice_number = " ";
    EXPECT_TRUE(_bez_glava(rec));
}

TEST_F(ReaderTest, WeakTextResultIsReadAgainFromPageImages) {
    struct Case {
        FakeReply second;
        std::string expected_supplier;
        std::optional<double> expected_total;
    };
    // The second answer replaces the first only when it is good. If it is weak or fails, the first
    // one stays, with its supplier and no total, and no note tells of the failed attempt.
    const Case cases[] = {
        {FakeReply::fields(FULL), "Пример ООД", 120.0},  // second answer kept
        {FakeReply::fields({{"invoice_number", "7"}}), "Пример ООД", std::nullopt},  // weak again
        {FakeReply::error(500, "Грешка"), "Пример ООД", std::nullopt},  // retry failed silently
    };
    int i = 0;
    for (const auto& c : cases) {
        fake_.clear_requests();
        // Replies are handed out in the order they are pushed, so the weak one answers the text
        // request and `c.second` the images.
        fake_.push(FakeReply::fields(WEAK));
        fake_.push(c.second);
        // A new name for each case, since an unchanged file at the same path would be answered
        // from the cache with no request.
        const ReadResult r = read(text_pdf("weak" + std::to_string(i++) + ".pdf"));
        EXPECT_EQ(r.note, "");
        EXPECT_EQ(r.fields.supplier, c.expected_supplier);
        EXPECT_EQ(r.fields.amount_total, c.expected_total);
        const auto reqs = fake_.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].body_kind, "text");
        EXPECT_EQ(reqs[1].body_kind, "images_b64");
        EXPECT_EQ(reqs[1].media_type, "image/jpeg");
        EXPECT_EQ(reqs[1].image_sizes.size(), 1u);
    }
    // A result that is not weak is not read again.
    fake_.clear_requests();
    EXPECT_EQ(read(text_pdf("strong.pdf")).note, "");
    EXPECT_EQ(fake_.request_count(), 1u);
}

// ---- Issuer/recipient swap ------------------------------------------------------------------

using Header = testing::TwoColumnHeader;
constexpr auto write_header_pdf = testing::write_two_column_pdf;

// The recipient's number has a prefix and spaces on purpose: the page shows bare digits, so the
// check must compare the digits alone.
invoice::InvoiceFields read_as_service_did() {
    invoice::InvoiceFields rec;
    rec.supplier = "Пример ООД";
    rec.eik = "123456789";
    rec.recipient = "Клиент ЕООД";
    rec.recipient_eik = "BG 987 654 321";
    rec.vat_number = "BG123456789";
    rec.confidence = 0.9;
    return rec;
}

TEST_F(ReaderTest, SwapCheckActsOnlyOnClearEvidence) {
    struct Case {
        const char* what;
        Header header;
        bool swapped;
        std::string eik = "123456789";
    };
    // What decides is the issuer's number standing under the recipient's label. The recipient's
    // own number may be absent, as in the second case, but without the issuer's number nothing is
    // swapped. The pairs at 59 and 61 points enclose the smallest distance between labels, and a
    // number of 8 digits is too short to act on even when it is found.
    const Case cases[] = {
        {"each number under the other label", {}, true},
        {"recipient number nowhere", {.under_issuer = ""}, true},
        {"labels 59 points apart", {.issuer_x = 200, .recipient_x = 259}, false},
        {"labels 61 points apart", {.issuer_x = 200, .recipient_x = 261}, true},
        {"issuer number nowhere", {.under_recipient = "555555555"}, false},
        {"both numbers under the recipient label",
         {.under_issuer = "", .under_recipient = "123456789 987654321"},
         false},
        {"numbers where they belong",
         {.under_issuer = "123456789", .under_recipient = "987654321"},
         false},
        {"labels below the upper 40 %", {.label_baseline = 400}, false},
        {"issuer number too short", {.under_recipient = "12345678"}, false, "12345678"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto path = file("swap" + std::to_string(i++) + ".pdf");
        write_header_pdf(path, c.header);
        invoice::InvoiceFields rec = read_as_service_did();
        rec.eik = c.eik;
        const invoice::InvoiceFields out = _razmeneni_strani(path, rec);
        if (c.swapped) {
            EXPECT_EQ(out.supplier, "Клиент ЕООД") << c.what;
            // Values move as they are written, with prefix and spaces. The VAT number is emptied
            // because it belonged to the party that is now the recipient.
            EXPECT_EQ(out.eik, "BG 987 654 321") << c.what;
            EXPECT_EQ(out.recipient, "Пример ООД") << c.what;
            EXPECT_EQ(out.recipient_eik, c.eik) << c.what;
            EXPECT_EQ(out.vat_number, "") << c.what;
            // The swap lowers confidence to 0.75 at most: 0.9 drops to it, and the 0.5 tested
            // below stays 0.5.
            EXPECT_EQ(out.confidence, 0.75) << c.what;
        } else {
            // Compares the whole record, so a check that does not act must not alter confidence or
            // any other field either.
            EXPECT_EQ(out, rec) << c.what;
        }
    }
    // A low confidence is not raised; a file that is no PDF changes nothing.
    write_header_pdf(file("low.pdf"), {});
    invoice::InvoiceFields low = read_as_service_did();
    low.confidence = 0.5;
    EXPECT_EQ(_razmeneni_strani(file("low.pdf"), low).confidence, 0.5);
    EXPECT_EQ(_razmeneni_strani(put("no.pdf", "junk"), low), low);
}

// The same check reached through `analyze`. The service gives the bare `987654321`, so that is the
// form the issuer's number takes after the swap.
TEST_F(ReaderTest, SwapCheckRunsOnTextReadings) {
    write_header_pdf(file("swapped.pdf"), {});
    const ReadResult r = read(file("swapped.pdf"));
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.fields.supplier, "Клиент ЕООД");
    EXPECT_EQ(r.fields.eik, "987654321");
    EXPECT_EQ(r.fields.vat_number, "");
    EXPECT_EQ(r.fields.confidence, 0.75);
}

// ---- Notes ----------------------------------------------------------------------------------

TEST_F(ReaderTest, NotesComeWithTheEmptyRecord) {
    const std::string jpeg = testing::make_jpeg(300, 200);
    testing::write_empty_pdf(file("nopages.pdf"));
    // A text PDF cut in half: MuPDF repairs it into a document without a usable page.
    const std::string whole = tavrix::testing::read_file(text_pdf("whole.pdf"));
    struct Case {
        fs::path path;
        std::string note;
        size_t requests;
    };
    // The calls to `put` write the files while this table is being built, so all of them exist
    // before the first reading. An empty file has no content to go by, so its ending decides:
    // `zero.pdf` fails as a PDF and `zero.jpg` as an empty file. The length 13 keeps the NUL
    // inside the BMP bytes.
    const Case cases[] = {
        {file("nopages.pdf"), "сканиран PDF — не можах да го конвертирам", 0},
        {put("damaged.pdf", "\x01\x02 not a pdf, just bytes"),
         "грешка при четене: файлът не може да се отвори като PDF", 0},
        {put("half.pdf", whole.substr(0, whole.size() / 2)),
         "сканиран PDF — не можах да го конвертирам", 0},
        {put("zero.pdf", ""), "грешка при четене: файлът не може да се отвори като PDF", 0},
        {put("zero.jpg", ""), "грешка при четене: файлът е празен", 0},
        // What the content is decides, so a damaged PDF under a picture's ending is a PDF.
        {put("saved.jpg", "%PDF-1.4\n%fake"),
         "грешка при четене: файлът не може да се отвори като PDF", 0},
        {put("scan.bmp", std::string("BM\x36\x00 a bitmap", 13)),
         "форматът .bmp не се чете от AI (ползвай PDF/JPG/PNG)", 0},
        {put("noending", "plain words"), "форматът . не се чете от AI (ползвай PDF/JPG/PNG)", 0},
        {file("missing.jpg"), "грешка при четене: файлът не може да се отвори", 0},
    };
    for (const auto& c : cases) {
        fake_.clear_requests();
        const ReadResult r = read(c.path);
        EXPECT_EQ(r.note, c.note) << c.path;
        // A failed reading has an empty `doc_type`, while a successful one that found nothing has
        // `unknown`.
        EXPECT_EQ(r.fields, invoice::InvoiceFields{}) << c.path;
        EXPECT_EQ(r.fields.doc_type, "");
        EXPECT_EQ(fake_.request_count(), c.requests) << c.path;
    }
}

// One photo is used for every case. That works because a result with a note is not cached, so each
// reading asks the service again.
TEST_F(ReaderTest, ServiceFailuresBecomeReadingErrors) {
    const auto path = put("photo.jpg", testing::make_jpeg(300, 200));
    struct Case {
        FakeReply reply;
        std::string note;
    };
    // A value of the wrong type, such as a word for `confidence` or a number for `payment_method`,
    // rejects the whole answer; the fields that could be read are not kept.
    const Case cases[] = {
        {FakeReply::garbage(), "грешка при четене: сървърът върна невалиден отговор"},
        {FakeReply::json({{"fields", "Пример"}}),
         "грешка при четене: сървърът върна невалиден отговор"},
        {FakeReply::fields({{"confidence", "висока"}}),
         "грешка при четене: сървърът върна невалидни полета"},
        {FakeReply::fields({{"payment_method", 5}}),
         "грешка при четене: сървърът върна невалидни полета"},
        {FakeReply::error(500, "Няма кредит."), "грешка при четене: Няма кредит."},
        {FakeReply::error(502), "грешка при четене: Грешка от сървъра (502)."},
    };
    for (const auto& c : cases) {
        fake_.push(c.reply);
        const ReadResult r = read(path);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.fields, invoice::InvoiceFields{});
    }
    // Absent fields are an empty reading, not an error.
    fake_.push(FakeReply::json(Json::object()));
    const ReadResult empty = read(path);
    EXPECT_EQ(empty.note, "");
    EXPECT_EQ(empty.fields.doc_type, "unknown");

    HttpExtractionService unset("");
    // The cache is looked up before the service is used, so even a client without an address gets
    // the earlier result. Once the cache is cleared, the same call fails.
    EXPECT_EQ(analyze(file("photo.jpg"), unset).note, "");  // cached from the reading above
    clear_extract_cache();
    EXPECT_EQ(analyze(file("photo.jpg"), unset).note, "грешка при четене: Сървърът не е настроен.");
}

TEST_F(ReaderTest, TruncatedJpegsNeverCrashTheReader) {
    const std::string jpeg = testing::make_jpeg(800, 600);
    // Half a photo still decodes (the rest grey) and is sent upright and whole-sized.
    EXPECT_EQ(read(put("half.jpg", jpeg.substr(0, jpeg.size() / 2))).note, "");
    ASSERT_EQ(fake_.request_count(), 1u);
    EXPECT_EQ(fake_.requests()[0].image_sizes[0], (ImageSize{800, 600}));
    // A stub does not decode as an image: it is never sent, and the note says why.
    const ReadResult r = read(put("stub.jpg", jpeg.substr(0, 30)));
    EXPECT_EQ(r.note, "грешка при четене: " + std::string(MSG_NOT_AN_IMAGE));
    EXPECT_EQ(fake_.request_count(), 1u);
}

// ---- The in-memory cache --------------------------------------------------------------------

TEST_F(ReaderTest, UnchangedFileIsReadOnce) {
    const auto path = text_pdf();
    const ReadResult first = read(path);
    const ReadResult second = read(path);
    EXPECT_EQ(second.note, "");
    EXPECT_EQ(second.fields, first.fields);
    EXPECT_EQ(fake_.request_count(), 1u);

    // Saved anew: a new modification time reads it again.
    fake_.set_default(
        FakeReply::fields({{"supplier", "Нов"}, {"invoice_number", "2"}, {"date", "2026-01-02"}}));
    // The time is moved forward explicitly: a rewrite straight after the first reading could fall
    // within the clock step of the file system and leave the same time.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(read(path).fields.supplier, "Нов");
    EXPECT_EQ(fake_.request_count(), 2u);
    EXPECT_EQ(read(path).fields.supplier, "Нов");
    EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(ReaderTest, ClearingAndForgettingTheCache) {
    const auto a = put("a.jpg", testing::make_jpeg(300, 200));
    const auto b = put("b.png", testing::make_png(300, 200));
    // Results without a head are kept in memory too.
    fake_.set_default(FakeReply::fields({{"date", "2026-01-01"}, {"amount_total", 5}}));
    read(a);
    read(b);
    ASSERT_EQ(fake_.request_count(), 2u);
    // Forgets one path only, so the next pair of readings adds one request for `a` and none for
    // `b`, 3 in all. Clearing drops both and brings the count to 5.
    forget_extract_cache(a);
    read(a);
    read(b);
    EXPECT_EQ(fake_.request_count(), 3u);
    clear_extract_cache();
    read(a);
    read(b);
    EXPECT_EQ(fake_.request_count(), 5u);
}

// The failure is asked again and the success is kept: three readings, two requests.
TEST_F(ReaderTest, ResultsWithANoteAreNotKept) {
    const auto path = put("photo.jpg", testing::make_jpeg(300, 200));
    fake_.push(FakeReply::error(503, "Претоварен."));
    EXPECT_EQ(read(path).note, "грешка при четене: Претоварен.");
    EXPECT_EQ(read(path).note, "");
    EXPECT_EQ(read(path).note, "");
    EXPECT_EQ(fake_.request_count(), 2u);
}

// A result whose reading began before the cache was cleared must not be stored after it. The first
// reading still returns its fields, but the second has to ask again, which makes two requests.
TEST_F(ReaderTest, ClearingDuringAReadingKeepsNothingStale) {
    const auto path = put("photo.jpg", testing::make_jpeg(300, 200));
    std::atomic<bool> cleared{false};
    fake_.set_handler([&](const testing::RecordedRequest&) {
        // `exchange` lets only the first request clear the cache. It is atomic because the handler
        // may run on a thread of the fake service.
        if (!cleared.exchange(true)) clear_extract_cache();  // the user clears mid-reading
        return FakeReply::fields(FULL);
    });
    EXPECT_EQ(read(path).note, "");
    EXPECT_EQ(read(path).note, "");
    EXPECT_EQ(fake_.request_count(), 2u);
}

// ---- Threads --------------------------------------------------------------------------------

TEST_F(ReaderTest, SeveralThreadsReadDifferentFilesAtOnce) {
    // The service names each document by what it received, so every answer can be checked.
    fake_.set_handler([](const testing::RecordedRequest& req) {
        Json fields = FULL;
        // The supplier repeats the kind of body received, so an answer given to the wrong document
        // shows as a wrong supplier or number.
        fields["supplier"] = req.body_kind;
        if (req.body_kind == "text") {
            const std::string text = req.body["text"].get<std::string>();
            const std::string label = "Файл ";
            const auto start = text.find(label) + label.size();
            // The label stands on the last line, where no line break may follow. `find` then gives
            // `npos`, the length becomes very large, and `substr` stops at the end of the text.
            fields["invoice_number"] = text.substr(start, text.find('\n', start) - start);
        }
        // The short delay keeps requests open long enough to overlap between threads.
        return FakeReply::fields(fields).after(0.05);
    });
    struct Doc {
        fs::path path;
        std::string kind;
        std::string number;
    };
    std::vector<Doc> docs;
    // Three kinds in turn: text PDFs with their own number, scans, and large photos that need
    // turning and shrinking, so the PDF and image libraries work at the same time.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 0) {
            auto lines = invoice_lines();
            lines.push_back("Файл " + n);
            testing::write_lines_pdf(file("t" + n + ".pdf"), {lines});
            docs.push_back({file("t" + n + ".pdf"), "text", n});
        } else if (i % 3 == 1) {
            testing::write_scanned_pdf(file("s" + n + ".pdf"), 1);
            docs.push_back({file("s" + n + ".pdf"), "images_b64", "0000001234"});
        } else {
            docs.push_back({put("p" + n + ".jpg", testing::make_jpeg(2400, 1800, 6)), "image_b64",
                            "0000001234"});
        }
    }
    constexpr int kThreads = 4;
    // One slot for each thread, sized before they start, so they write without a lock. The checks
    // are made after joining, on the test's own thread.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads run; the rest is
        // captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            // Each file twice: the second reading comes from the cache.
            for (int round = 0; round < 2; ++round) {
                // Steps of 4 give thread 0 the documents 0, 4 and 8. No file is shared between
                // threads, and since 4 and 3 have no common factor, each thread gets one document
                // of each kind.
                for (size_t i = t; i < docs.size(); i += kThreads) {
                    const ReadResult r = analyze(docs[i].path, service_);
                    if (!r.note.empty() || r.fields.supplier != docs[i].kind ||
                        r.fields.invoice_number != docs[i].number) {
                        failures[t] += docs[i].path.filename().string() + ": " + r.note + " " +
                                       r.fields.supplier + " " + r.fields.invoice_number + "\n";
                    }
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    // 24 readings but 12 requests: the second round is answered wholly from the cache. A file read
    // by two threads at once could be requested twice, so this count depends on the split above.
    EXPECT_EQ(fake_.request_count(), docs.size());
}

}  // namespace
}  // namespace tavrix::run
