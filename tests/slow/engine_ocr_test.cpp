// The local engine on page images: generated scans and phone photos read by Tesseract.

#include "common/base64.h"
#include "engine/engine.h"
#include "testkit/doc_corpus.h"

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
    auto r = service->call("/extract", Json{{"image_b64", tavrix::common::base64_encode(bytes)},
                                            {"media_type", media_type}});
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

// A page photographed under a lamp: a deep shadow over its upper half and a tilt of a few
// degrees. Read as it is, one threshold for the whole page loses the shadowed text and the tilt
// moves the right-hand amounts onto other lines.
TEST(EngineOcr, ShadowAndTiltDoNotHideTheFields) {
    const auto& doc = corpus_doc("blocks", "invoice");
    const std::string scan = ts::render_jpeg(doc, ts::ImageKind::scan);
    struct PixFree {
        void operator()(Pix* p) const { pixDestroy(&p); }
    };
    std::unique_ptr<Pix, PixFree> page(
        pixReadMem(reinterpret_cast<const l_uint8*>(scan.data()), scan.size()));
    ASSERT_TRUE(page);
    std::unique_ptr<Pix, PixFree> grey(pixConvertTo8(page.get(), 0));
    const int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
    for (int y = 0; y < h; ++y) {
        // Down to 40 % of the light at the top, full light from the middle down.
        const double light = y < h / 2 ? 0.4 + 0.6 * y / (h / 2.0) : 1.0;
        for (int x = 0; x < w; ++x) {
            l_uint32 v = 0;
            pixGetPixel(grey.get(), x, y, &v);
            pixSetPixel(grey.get(), x, y, l_uint32(v * light));
        }
    }
    std::unique_ptr<Pix, PixFree> tilted(pixRotate(grey.get(), 2.5f * 3.14159265f / 180.0f,
                                                   L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    l_uint8* png = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMem(&png, &size, tilted.get(), IFF_PNG), 0);
    const std::string bytes(reinterpret_cast<const char*>(png), size);
    lept_free(png);
    const Json fields = read_image(bytes, "image/png");
    expect_core_fields(doc, fields);
    EXPECT_EQ(fields["supplier"], doc.truth["supplier"]) << fields.dump();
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
        "/extract", Json{{"images_b64", Json::array({tavrix::common::base64_encode(jpeg),
                                                     tavrix::common::base64_encode(ts::render_jpeg(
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
    const std::string page =
        tavrix::common::base64_encode(ts::render_jpeg(doc, ts::ImageKind::scan));
    const std::string broken = tavrix::common::base64_encode("not an image at all");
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
    auto r = service->call("/extract-lines",
                           Json{{"images_b64", Json::array({tavrix::common::base64_encode(
                                                   ts::render_jpeg(doc, ts::ImageKind::scan))})},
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
