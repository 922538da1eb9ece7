// Field-level accuracy and speed of the local extraction engine on the generated corpus: text
// PDFs (text as MuPDF extracts it), scans (150 dpi, slight rotation, grain) and phone photos.
//
// Usage: bench_engine_accuracy [--count N] [--scans N] [--photos N] [--verbose] [--dump ID]
// Run with OMP_THREAD_LIMIT=1 in the environment.

#include "common/base64.h"
#include "engine/engine.h"
#include "testkit/doc_corpus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using tavrix::common::Json;
namespace ts = tavrix::testsupport;
using Clock = std::chrono::steady_clock;

// Writes each generated document as a PDF and sends its extracted text to the engine; the first
// documents are also rendered and sent as a scan and as a photo. Each answer goes through score(),
// which compares it field by field with the document's truth and adds to the Tally of its kind.
// The timings are kept in the same tallies, and the end of main prints them all as one table with
// a column per kind. One engine instance serves the whole run, one call at a time.
struct Tally {
    std::map<std::string, std::pair<int, int>> per_field;  // right, total
    // right and total count field comparisons over all documents; docs and the flagged counters
    // below count whole documents.
    int right = 0, total = 0, docs = 0;
    int flagged_wrong = 0, unflagged_wrong = 0, flagged_right = 0;  // confidence below 0.6
    double seconds = 0, worst = 0;
};

// Adds one reading to the tally. A failed call comes in as an empty object, so it still counts as
// a document and its fields are compared as null.
void score(Tally& t, const ts::CorpusDoc& doc, const Json& fields, bool verbose, const char* kind) {
    ++t.docs;
    bool all_right = true;
    // A missing or non-numeric confidence counts as low. Exactly 0.6 is not flagged.
    const bool flagged = !fields.contains("confidence") || !fields["confidence"].is_number() ||
                         fields["confidence"].get<double>() < 0.6;
    for (const auto& name : ts::corpus_fields()) {
        const Json read = fields.contains(name) ? fields[name] : Json();
        const bool ok = ts::field_matches(doc.truth[name], read);
        auto& pf = t.per_field[name];
        pf.first += ok;
        pf.second += 1;
        t.right += ok;
        t.total += 1;
        all_right = all_right && ok;
        if (!ok && verbose) {
            std::printf("  %-6s %s [%s] %-15s want %s got %s\n", kind, doc.id.c_str(),
                        doc.layout.c_str(), name.c_str(), doc.truth[name].dump().c_str(),
                        read.dump().c_str());
        }
    }
    // One wrong field is enough to make the document wrong. Documents that are right and unflagged
    // get no counter of their own: they are docs minus the three counters.
    if (!all_right) (flagged ? t.flagged_wrong : t.unflagged_wrong) += 1;
    if (all_right && flagged) ++t.flagged_right;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 44, scans = 44, photos = 22;
    bool verbose = false;
    std::string dump;
    // An unknown option, or a value option given last without its value, is skipped silently. A
    // value that is not a number becomes 0.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--scans" && i + 1 < argc)
            scans = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--photos" && i + 1 < argc)
            photos = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
    }
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        std::fprintf(stderr, "warning: OMP_THREAD_LIMIT is not set; OCR will be slow\n");
    }
    const auto corpus = ts::make_corpus(count);
    // The folder has a fixed name and is not removed at the end, so the PDFs and dumped pictures
    // can be opened after the run.
    const auto dir = std::filesystem::temp_directory_path() / "tavrix_engine_bench";
    std::filesystem::create_directories(dir);
    tavrix::engine::LocalExtractionService engine;
    Tally text, scan, photo;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const auto& doc = corpus[i];
        // With --dump the final table covers the chosen document alone.
        if (!dump.empty() && doc.id != dump) continue;
        const auto pdf = dir / (doc.id + ".pdf");
        ts::write_pdf(doc, pdf);
        // The text timing includes extracting the text from the PDF, but not writing the PDF.
        auto t0 = Clock::now();
        std::string body = ts::pdf_text(pdf);
        auto r = engine.call("/extract", Json{{"text", body}});
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!dump.empty()) {
            std::printf("%s\n----\n%s\n", body.c_str(),
                        r.ok() ? r.answer->dump(2).c_str() : r.error.c_str());
        }
        text.seconds += s;
        text.worst = std::max(text.worst, s);
        score(text, doc, r.ok() ? (*r.answer)["fields"] : Json::object(), verbose, "text");
        for (int k = 0; k < 2; ++k) {
            // The limits apply to the position in the corpus. With the defaults, the document at
            // index 30 is read as text and scan but not as photo. The same holds under --dump, so
            // a late document may have no picture to show.
            if ((k == 0 && int(i) >= scans) || (k == 1 && int(i) >= photos)) continue;
            const auto kind = k == 0 ? ts::ImageKind::scan : ts::ImageKind::photo;
            std::string jpeg = ts::render_jpeg(doc, kind);
            if (!dump.empty()) {
                std::FILE* f =
                    std::fopen((dir / (doc.id + (k ? "_photo.jpg" : "_scan.jpg"))).c_str(), "wb");
                if (f) std::fwrite(jpeg.data(), 1, jpeg.size(), f), std::fclose(f);
            }
            Json req{{"image_b64", tavrix::common::base64_encode(jpeg)},
                     {"media_type", "image/jpeg"}};
            // Rendering and base64 encoding are already done, so only the engine call is timed.
            t0 = Clock::now();
            auto ri = engine.call("/extract", req);
            s = std::chrono::duration<double>(Clock::now() - t0).count();
            Tally& t = k == 0 ? scan : photo;
            t.seconds += s;
            t.worst = std::max(t.worst, s);
            // This second OCR pass only shows the words and their line layout. It runs after the
            // time is taken, so it does not affect the figures.
            if (!dump.empty()) {
                std::string err;
                auto words = tavrix::engine::ocr_image(jpeg, &err);
                for (const auto& line : tavrix::engine::layout_from_words(words).lines) {
                    for (const auto& seg : line.segments)
                        std::printf("[%.0f]%s  ", seg.x0, seg.text.c_str());
                    std::printf("\n");
                }
            }
            if (!dump.empty())
                std::printf("----\n%s\n", ri.ok() ? ri.answer->dump(2).c_str() : ri.error.c_str());
            score(t, doc, ri.ok() ? (*ri.answer)["fields"] : Json::object(), verbose,
                  k == 0 ? "scan" : "photo");
        }
    }
    std::printf("\n%-16s %12s %12s %12s\n", "field", "text PDF", "scan", "photo");
    for (const auto& name : ts::corpus_fields()) {
        std::printf("%-16s", name.c_str());
        for (Tally* t : {&text, &scan, &photo}) {
            // Looking up a field in a tally that scored nothing inserts 0/0, which is printed as a
            // dash and avoids dividing by zero.
            auto [r, n] = t->per_field[name];
            if (n == 0) {
                std::printf(" %12s", "-");
            } else {
                // 40 right out of 44 prints as 40/44 and 91%.
                std::printf(" %5d/%-3d%3.0f%%", r, n, 100.0 * r / n);
            }
        }
        std::printf("\n");
    }
    std::printf("%-16s", "all fields");
    for (Tally* t : {&text, &scan, &photo}) {
        // This is the share of single fields read correctly, not of documents without a mistake.
        std::printf(" %11.1f%%", t->total ? 100.0 * t->right / t->total : 0.0);
    }
    std::printf("\n%-16s", "documents");
    for (Tally* t : {&text, &scan, &photo})
        std::printf(" %12d", t->docs);
    std::printf("\n%-16s", "wrong, flagged");
    for (Tally* t : {&text, &scan, &photo})
        std::printf(" %12d", t->flagged_wrong);
    // These are the errors that the confidence threshold did not catch.
    std::printf("\n%-16s", "wrong, unflagged");
    for (Tally* t : {&text, &scan, &photo})
        std::printf(" %12d", t->unflagged_wrong);
    std::printf("\n%-16s", "right, flagged");
    for (Tally* t : {&text, &scan, &photo})
        std::printf(" %12d", t->flagged_right);
    std::printf("\n%-16s", "mean s/doc");
    for (Tally* t : {&text, &scan, &photo}) {
        std::printf(" %12.3f", t->docs ? t->seconds / t->docs : 0.0);
    }
    std::printf("\n%-16s", "worst s/doc");
    for (Tally* t : {&text, &scan, &photo})
        std::printf(" %12.3f", t->worst);
    std::printf("\n");
    return 0;
}
