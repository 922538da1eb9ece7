// Accuracy of the built-in engine on documents it was not tuned on: a corpus of invoices, credit
// notes, pro-formas and cash receipts in layouts of their own (bench/heldout/), written at run
// time as text PDFs, scans and phone photos, each read through the real reader and compared with
// what the document says.
//
// Usage: bench_engine_heldout [--verbose] [--only LAYOUT] [--no-images] [--per-layout N]
//                             [--first N] [--keep] [--show-text]
//   --verbose     every wrong field: document, layout, kind, field, wanted, got
//   --only        one layout (names are listed by --help)
//   --no-images   text PDFs only
//   --per-layout  documents per layout (default 5)
//   --first       skip the first N documents of each layout: a sample of documents no rule was
//                 studied on (numbered from N + 1)
//   --keep        leave the generated files and say where they are
//   --show-text   print the text each reading sent to the engine, or what OCR read of its images
// Run with OMP_THREAD_LIMIT=1, as the programs do.
#include "common/amount.h"
#include "common/base64.h"
#include "common/eik.h"
#include "common/text.h"
#include "engine/engine.h"
#include "heldout/document.h"
#include "heldout/render.h"
#include "run/run_private.h"

#include "testkit/temp_home.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tavrix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using heldout::Document;

enum Kind { TEXT, SCAN, PHOTO, KINDS };
const char* KIND_NAMES[] = {"text PDF", "scan", "photo"};

const char* FIELDS[] = {"supplier",       "eik",      "recipient",    "recipient_eik", "date",
                        "invoice_number", "doc_type", "amount_total", "vat",           "currency",
                        "payment"};
constexpr size_t FIELD_COUNT = std::size(FIELDS);

// One file to read: a form of one document.
struct Sample {
    const Document* doc = nullptr;
    Kind kind = TEXT;
    fs::path path;
    std::string form;  // "pdf", "jpg 150 dpi", "scanned pdf"…
    int pages = 1;
};

// Whether a folder run would send this result to review, by the run's own rule.
bool sent_to_review(const run::ReadResult& r, const heldout::Truth& truth,
                    const std::string& layout) {
    // The client a bookkeeper would have set for this document: the issuer of the client's own
    // sale, the recipient of everything else (none for a receipt, which names no buyer).
    const std::string& client = layout == "sale_by_client" ? truth.eik : truth.recipient_eik;
    return run::needs_review(r.fields, r.note, client, run::REVIEW_THRESHOLD);
}

// Names and numbers as the product compares them: case and white space do not matter.
std::string folded(std::string_view s) {
    std::string out;
    for (char32_t c : common::to_u32(common::to_lower(s))) {
        if (!common::is_space(c)) out += common::to_utf8(std::u32string(1, c));
    }
    return out;
}

std::string amount_text(const std::optional<double>& v) {
    if (!v) return "(none)";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", *v);
    return b;
}

bool same_amount(const std::optional<double>& want, const std::optional<double>& got) {
    if (!want || !got) return want.has_value() == got.has_value();
    return std::fabs(*want - *got) < 0.005;
}

// Wanted and read value of field `i`, and whether they agree.
struct Check {
    std::string want, got;
    bool right = false;
};

Check compare(size_t i, const heldout::Truth& t, const invoice::InvoiceFields& f) {
    const std::string name = FIELDS[i];
    auto text = [&](const std::string& want, const std::string& got) {
        return Check{want, got, folded(want) == folded(got)};
    };
    if (name == "supplier") return text(t.supplier, f.supplier);
    if (name == "eik") return text(t.eik, f.eik);
    if (name == "recipient") return text(t.recipient, f.recipient);
    if (name == "recipient_eik") return text(t.recipient_eik, f.recipient_eik);
    if (name == "date") return {t.date, f.date, t.date == common::trim(f.date)};
    if (name == "invoice_number") return text(t.invoice_number, f.invoice_number);
    if (name == "doc_type") return {t.doc_type, f.doc_type, t.doc_type == f.doc_type};
    if (name == "amount_total") {
        return {amount_text(t.amount_total), amount_text(f.amount_total),
                same_amount(t.amount_total, f.amount_total)};
    }
    if (name == "vat") return {amount_text(t.vat), amount_text(f.vat), same_amount(t.vat, f.vat)};
    if (name == "currency") {
        return {t.currency, f.currency, t.currency == common::to_upper(common::trim(f.currency))};
    }
    return {t.payment, f.payment, t.payment == f.payment};
}

double s_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    testing::write_file(path, bytes);
}

// Every form of every document, written under `dir`.
std::vector<Sample> write_corpus(const std::vector<Document>& docs, const fs::path& dir,
                                 bool images) {
    heldout::Fonts fonts;
    std::vector<Sample> out;
    bool jpg_named_pdf = false;
    for (size_t g = 0; g < docs.size(); ++g) {
        const Document& d = docs[g];
        const int pages = static_cast<int>(d.pages.size());
        const fs::path pdf = dir / (d.id + ".pdf");
        heldout::write_text_pdf(pdf, d, fonts);
        out.push_back({&d, TEXT, pdf, "pdf", pages});
        if (!jpg_named_pdf && d.pages.size() == 1 && d.layout == "bg_classic") {
            // A PDF that was saved with a picture's ending: the reader goes by its content.
            const fs::path jpg = dir / (d.id + "-pdf.jpg");
            fs::copy_file(pdf, jpg);
            out.push_back({&d, TEXT, jpg, "pdf named .jpg", pages});
            jpg_named_pdf = true;
        }
        if (!images) continue;

        heldout::Rng rng(static_cast<std::uint32_t>(9100 + g));
        const double turn = rng.between(0.5, 2.0) * (rng.chance(0.5) ? -1 : 1);
        const int cycle = static_cast<int>(g % 3);
        if (pages > 1 || cycle < 2) {
            const double dpi = pages > 1 || cycle == 1 ? 200 : 150;
            std::vector<heldout::Picture> scans;
            for (size_t p = 0; p < d.pages.size(); ++p) {
                scans.push_back(heldout::scan_effect(heldout::render_page(d, p, dpi, fonts), turn,
                                                     rng.range(1, 1 << 30)));
            }
            const char* res = dpi == 150 ? "150 dpi" : "200 dpi";
            // Long documents, and every fifth scan, come as the scanner's PDF.
            if (pages > 1 || g % 5 == 4) {
                const fs::path path = dir / (d.id + "-scan.pdf");
                heldout::write_picture_pdf(path, scans, d.width, d.height);
                out.push_back({&d, SCAN, path, std::string("scanned pdf ") + res, pages});
            } else {
                const fs::path path = dir / (d.id + "-scan.jpg");
                write_bytes(path, heldout::encode_jpeg(scans[0], rng.range(72, 88)));
                out.push_back({&d, SCAN, path, std::string("jpg ") + res, 1});
            }
        } else {
            const auto page = heldout::render_page(d, 0, 200, fonts);
            const fs::path path = dir / (d.id + "-photo.jpg");
            write_bytes(
                path, heldout::encode_jpeg(heldout::photo_effect(page, rng.range(1, 1 << 30)), 85));
            out.push_back({&d, PHOTO, path, "photo jpg", 1});
        }
    }
    return out;
}

struct Tally {
    int right[FIELD_COUNT] = {};
    int total[FIELD_COUNT] = {};
    int docs = 0, wrong_docs = 0, wrong_reviewed = 0, right_flagged = 0;
    double seconds = 0, worst = 0;
    int pages = 0;
};

// Passes every call on, printing first, when asked to, the text of each reading or what OCR
// reads of its images.
class TextShowingService final : public run::ExtractionService {
  public:
    TextShowingService(run::ExtractionService& inner, bool show) : inner_(inner), show_(show) {}
    run::ServiceResult call(std::string_view path, const common::Json& request) override {
        if (show_ && request.is_object()) show(path, request);
        return inner_.call(path, request);
    }

  private:
    // The text, or for images the lines OCR reads from each page.
    static void show(std::string_view path, const common::Json& request) {
        std::printf("---- sent to %.*s\n", static_cast<int>(path.size()), path.data());
        if (auto t = request.find("text"); t != request.end() && t->is_string()) {
            std::printf("%s\n", t->get_ref<const std::string&>().c_str());
        }
        std::vector<std::string> images;
        if (auto i = request.find("image_b64"); i != request.end() && i->is_string())
            images.push_back(i->get<std::string>());
        if (auto i = request.find("images_b64"); i != request.end() && i->is_array()) {
            for (const auto& page : *i)
                if (page.is_string()) images.push_back(page.get<std::string>());
        }
        for (const auto& b64 : images) {
            std::string error;
            const auto bytes = tavrix::common::base64_decode(b64);
            if (!bytes) continue;
            for (const auto& line :
                 engine::layout_from_words(engine::ocr_image(*bytes, &error)).lines)
                std::printf("%s\n", line.text().c_str());
        }
        std::printf("----\n");
    }

    run::ExtractionService& inner_;
    bool show_;
};

void usage() {
    std::printf(
        "usage: bench_engine_heldout [--verbose] [--only LAYOUT] [--no-images] [--per-layout N] "
        "[--first N] "
        "[--keep] [--show-text]\nlayouts:");
    for (const auto& n : heldout::layout_names())
        std::printf(" %s", n.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false, images = true, keep = false, show_text = false;
    int per_layout = 5, first = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
        } else if (a == "--no-images") {
            images = false;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--show-text") {
            show_text = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--per-layout" && i + 1 < argc) {
            per_layout = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
        } else if (a == "--first" && i + 1 < argc) {
            first = std::max(0, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
        } else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    const auto names = heldout::layout_names();
    if (!only.empty() && std::find(names.begin(), names.end(), only) == names.end()) {
        usage();
        return 2;
    }

    // The reader may look into the home folder; it gets an empty one of its own.
    testing::TempHome home;
    const fs::path dir = testing::make_temp_dir("tavrix-heldout");
    auto t0 = Clock::now();
    const auto docs = heldout::make_corpus(per_layout, only, first);
    const auto samples = write_corpus(docs, dir, images);
    std::printf("held-out corpus: %zu documents in %zu layouts, %zu files, written in %.1f s\n",
                docs.size(), only.empty() ? names.size() : size_t{1}, samples.size(), s_since(t0));

    auto local = engine::make_local_service();
    TextShowingService shown(*local, show_text);
    run::ExtractionService& service = shown;
    Tally tally[KINDS];
    std::map<std::string, std::pair<int, int>> by_layout;  // layout -> fields right, total
    for (const auto& s : samples) {
        const auto t = Clock::now();
        const run::ReadResult r = run::analyze(s.path, service);
        const double secs = s_since(t);
        Tally& k = tally[s.kind];
        ++k.docs;
        k.seconds += secs;
        k.pages += s.pages;
        k.worst = std::max(k.worst, s.kind == SCAN ? secs / s.pages : secs);
        bool all_right = true;
        for (size_t i = 0; i < FIELD_COUNT; ++i) {
            const Check c = compare(i, s.doc->truth, r.fields);
            ++k.total[i];
            auto& bl = by_layout[s.doc->layout];
            ++bl.second;
            if (c.right) {
                ++k.right[i];
                ++bl.first;
                continue;
            }
            all_right = false;
            if (verbose) {
                std::printf("miss  %-18s %-15s %-8s %-15s wanted \"%s\"  got \"%s\"\n",
                            s.doc->id.c_str(), s.doc->layout.c_str(), KIND_NAMES[s.kind], FIELDS[i],
                            c.want.c_str(), c.got.c_str());
            }
        }
        const bool review = sent_to_review(r, s.doc->truth, s.doc->layout);
        if (!all_right) {
            ++k.wrong_docs;
            if (review) ++k.wrong_reviewed;
        } else if (review) {
            ++k.right_flagged;
        }
        if (verbose && (!r.note.empty() || !all_right)) {
            std::printf("      %-18s %s (%s): confidence %.2f%s%s, %.2f s\n", s.doc->id.c_str(),
                        s.path.filename().c_str(), s.form.c_str(), r.fields.confidence,
                        review ? ", to review" : "",
                        r.note.empty() ? "" : (", note: " + r.note).c_str(), secs);
        }
    }

    std::printf("\n%-15s", "field");
    for (int k = 0; k < KINDS; ++k)
        std::printf("  %18s", KIND_NAMES[k]);
    std::printf("\n");
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        std::printf("%-15s", FIELDS[i]);
        for (int k = 0; k < KINDS; ++k) {
            const Tally& t = tally[k];
            if (t.total[i] == 0) {
                std::printf("  %18s", "-");
                continue;
            }
            std::printf("  %7d/%-3d %5.1f %%", t.right[i], t.total[i],
                        100.0 * t.right[i] / t.total[i]);
        }
        std::printf("\n");
    }

    std::printf("\n%-28s", "per kind");
    for (int k = 0; k < KINDS; ++k)
        std::printf("  %10s", KIND_NAMES[k]);
    std::printf("\n");
    auto row = [&](const char* label, auto value) {
        std::printf("%-28s", label);
        for (int k = 0; k < KINDS; ++k)
            value(tally[k]);
        std::printf("\n");
    };
    row("all fields right %", [](const Tally& t) {
        int r = 0, n = 0;
        for (size_t i = 0; i < FIELD_COUNT; ++i) {
            r += t.right[i];
            n += t.total[i];
        }
        if (n == 0) return void(std::printf("  %10s", "-"));
        std::printf("  %8.1f %%", 100.0 * r / n);
    });
    row("documents", [](const Tally& t) { std::printf("  %10d", t.docs); });
    row("documents all right",
        [](const Tally& t) { std::printf("  %10d", t.docs - t.wrong_docs); });
    row("documents with a wrong field",
        [](const Tally& t) { std::printf("  %10d", t.wrong_docs); });
    row("  of those sent to review",
        [](const Tally& t) { std::printf("  %10d", t.wrong_reviewed); });
    row("right but flagged", [](const Tally& t) { std::printf("  %10d", t.right_flagged); });
    row("mean s per document", [](const Tally& t) {
        if (t.docs == 0) return void(std::printf("  %10s", "-"));
        std::printf("  %10.2f", t.seconds / t.docs);
    });
    row("  per page", [](const Tally& t) {
        if (t.pages == 0) return void(std::printf("  %10s", "-"));
        std::printf("  %10.2f", t.seconds / t.pages);
    });
    row("worst s (per page for scans)", [](const Tally& t) {
        if (t.docs == 0) return void(std::printf("  %10s", "-"));
        std::printf("  %10.2f", t.worst);
    });

    std::printf("\nfields right by layout (all kinds)\n");
    for (const auto& n : names) {
        auto it = by_layout.find(n);
        if (it == by_layout.end()) continue;
        std::printf("  %-16s %4d/%-4d %5.1f %%\n", n.c_str(), it->second.first, it->second.second,
                    100.0 * it->second.first / it->second.second);
    }

    if (keep) {
        std::printf("\nfiles kept in %s\n", dir.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
