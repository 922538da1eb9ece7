// The local engine on page images: generated scans and phone photos read by Tesseract.

#include "engine/engine.h"
#include "support/doc_corpus.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

namespace tavrix::engine {
namespace {

namespace ts = testsupport;

const ts::CorpusDoc& corpus_doc(const std::string& layout, const std::string& type) {
    static const auto corpus = ts::make_corpus(44);
    for (const auto& doc : corpus) {
        if (doc.layout == layout && doc.truth["doc_type"] == type) return doc;
    }
    return corpus.front();
}

Json read_image(const std::string& bytes, const std::string& media_type = "image/jpeg") {
    auto service = make_local_service();
    auto r = service->call(
        "/extract", Json{{"image_b64", engine_b64_encode(bytes)}, {"media_type", media_type}});
    EXPECT_TRUE(r.ok()) << r.error;
    return r.ok() ? (*r.answer)["fields"] : Json::object();
}

void expect_core_fields(const ts::CorpusDoc& doc, const Json& fields) {
    for (const char* name : {"eik", "date", "amount_total", "vat", "doc_type", "currency"}) {
        EXPECT_TRUE(ts::field_matches(doc.truth[name], fields[name]))
            << doc.id << " " << doc.layout << " " << name << ": want " << doc.truth[name] << " got "
            << fields[name];
    }
}

TEST(EngineOcr, ScansOfSeveralLayoutsRead) {
    for (const auto& [layout, type] : {std::pair{"columns", "invoice"},
                                       {"sample", "credit"},
                                       {"receipt", "receipt"},
                                       {"blocks", "invoice"}}) {
        const auto& doc = corpus_doc(layout, type);
        const Json fields = read_image(ts::render_jpeg(doc, ts::ImageKind::scan));
        expect_core_fields(doc, fields);
        EXPECT_EQ(fields["invoice_number"], doc.truth["invoice_number"]) << doc.id;
    }
}

TEST(EngineOcr, PhotoReadsItsAmounts) {
    const auto& doc = corpus_doc("columns", "invoice");
    const Json fields = read_image(ts::render_jpeg(doc, ts::ImageKind::photo));
    EXPECT_TRUE(ts::field_matches(doc.truth["amount_total"], fields["amount_total"]))
        << fields.dump();
    EXPECT_TRUE(ts::field_matches(doc.truth["date"], fields["date"])) << fields.dump();
}

TEST(EngineOcr, PngAndSeveralPagesInOneCall) {
    const auto& doc = corpus_doc("inline", "invoice");
    const std::string jpeg = ts::render_jpeg(doc, ts::ImageKind::scan);
    // The same page as PNG.
    Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(jpeg.data()), jpeg.size());
    ASSERT_NE(pix, nullptr);
    l_uint8* png = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMemPng(&png, &size, pix, 0.0f), 0);
    pixDestroy(&pix);
    const std::string png_bytes(reinterpret_cast<char*>(png), size);
    lept_free(png);
    expect_core_fields(doc, read_image(png_bytes, "image/png"));

    // Two pages in one call: the header comes from the first page.
    const auto& other = corpus_doc("blocks", "invoice");
    auto service = make_local_service();
    auto r = service->call(
        "/extract", Json{{"images_b64",
                          Json::array({engine_b64_encode(jpeg), engine_b64_encode(ts::render_jpeg(
                                                                    other, ts::ImageKind::scan))})},
                         {"media_type", "image/jpeg"}});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ((*r.answer)["fields"]["eik"], doc.truth["eik"]);
    EXPECT_EQ((*r.answer)["fields"]["invoice_number"], doc.truth["invoice_number"]);
}

// The fields of a long scan come from its first two pages and its last one: the pages between
// are not read (here they are not even images). Line items need every page.
TEST(EngineOcr, FieldsOfALongScanSkipThePagesBetween) {
    const auto& doc = corpus_doc("columns", "invoice");
    const std::string page = engine_b64_encode(ts::render_jpeg(doc, ts::ImageKind::scan));
    const std::string broken = engine_b64_encode("not an image at all");
    const Json pages = Json::array({page, page, broken, broken, broken, page});
    auto service = make_local_service();
    const auto fields =
        service->call("/extract", Json{{"images_b64", pages}, {"media_type", "image/jpeg"}});
    ASSERT_TRUE(fields.ok()) << fields.error;
    expect_core_fields(doc, (*fields.answer)["fields"]);
    const auto lines =
        service->call("/extract-lines", Json{{"images_b64", pages}, {"media_type", "image/jpeg"}});
    EXPECT_EQ(lines.status, 422);
}

TEST(EngineOcr, LinesFromAScan) {
    const auto& doc = corpus_doc("columns", "invoice");
    auto service = make_local_service();
    auto r = service->call(
        "/extract-lines",
        Json{{"images_b64",
              Json::array({engine_b64_encode(ts::render_jpeg(doc, ts::ImageKind::scan))})},
             {"media_type", "image/jpeg"}});
    ASSERT_TRUE(r.ok()) << r.error;
    const Json& lines = (*r.answer)["redove"];
    ASSERT_FALSE(lines.empty());
    // The item values add up to the document's base; no sum row was taken for an item.
    double sum = 0;
    for (const auto& line : lines) {
        EXPECT_FALSE(line["ime"].get<std::string>().empty());
        sum += line["stoinost"].get<double>();
    }
    const double base = doc.truth["amount_total"].get<double>() - doc.truth["vat"].get<double>();
    EXPECT_NEAR(sum, base, 0.011) << lines.dump();
}

}  // namespace
}  // namespace tavrix::engine
