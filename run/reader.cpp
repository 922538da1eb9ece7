#include "run/run_private.h"

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "run/http_service_private.h"
#include "run/pdf_private.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;

// A reading failure whose message is the Bulgarian text that follows "грешка при четене: ".
class ReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

ReadResult with_note(std::string note) {
    ReadResult r;  // the empty record: every field at its default, doc_type empty
    r.note = std::move(note);
    return r;
}

// ---- The in-memory cache ---------------------------------------------------------------------

using CacheKey = std::pair<std::string, long long>;

// Readings may overlap with a clearing or a forgetting of the cache. Each of those moves the
// generation on, and a reading stores its result only when the generation is still the one it
// started with, so no result read before a clearing can reappear after it.
struct ExtractCache {
    std::mutex mutex;
    std::map<CacheKey, invoice::InvoiceFields> entries;
    unsigned long long generation = 0;
};

// The one cache of the process (EXTRACT_CACHE).
ExtractCache& extract_cache() {
    static ExtractCache EXTRACT_CACHE;
    return EXTRACT_CACHE;
}

std::string path_key(const fs::path& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    return (ec ? path : full).string();
}

long long mtime_seconds(const fs::path& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return 0;
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// ---- Service calls ----------------------------------------------------------------------------

invoice::InvoiceFields extract_fields(ExtractionService& service, const Json& request) {
    ServiceResult result = service.call("/extract", request);
    if (!result.ok()) throw ReadError(result.error);
    const Json& answer = *result.answer;
    Json fields = Json::object();
    if (auto it = answer.find("fields"); it != answer.end() && !it->is_null()) {
        if (!it->is_object()) throw ReadError(std::string(MSG_BAD_ANSWER));
        fields = *it;
    }
    std::string why;
    auto rec = invoice::_fields_from_dict(fields, &why);
    if (!rec) {
        std::fprintf(stderr, "extraction service answer rejected: %s\n", why.c_str());
        throw ReadError("сървърът върна невалидни полета");
    }
    return *rec;
}

// Page images as the service receives them: JPEG when every page converted, otherwise the
// original PNG renderings, so that one media type is true of every image sent.
Json page_images_request(const std::vector<std::string>& pngs) {
    std::vector<std::string> converted;
    converted.reserve(pngs.size());
    bool all_jpeg = true;
    for (const auto& png : pngs) {
        ShrunkImage s = _shrink_image(png, "image/png");
        all_jpeg = all_jpeg && s.media_type == "image/jpeg";
        converted.push_back(std::move(s.data));
    }
    const std::vector<std::string>& chosen = all_jpeg ? converted : pngs;
    Json images = Json::array();
    for (const auto& img : chosen)
        images.push_back(common::base64_encode(img));
    Json request = Json::object();
    request["images_b64"] = std::move(images);
    request["media_type"] = all_jpeg ? "image/jpeg" : "image/png";
    return request;
}

std::string lower_suffix(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return common::to_lower(ext);
}

ReadResult read_pdf(const fs::path& path, ExtractionService& service) {
    std::string text;
    try {
        text = _pdf_text(path);
    } catch (const std::exception&) {
        // An unreadable text layer is treated like a missing one: the pages may still render.
        text.clear();
    }
    if (common::length_cp(common::trim(text)) >= TEXT_LAYER_MIN) {
        Json request = Json::object();
        request["text"] = _skasi_tekst(text);
        invoice::InvoiceFields rec = _razmeneni_strani(path, extract_fields(service, request));
        if (_slab_rezultat(rec)) {
            // A second opinion from the page images; any failure leaves the text result.
            try {
                const auto pngs = _pdf_page_pngs(path);
                if (!pngs.empty()) {
                    invoice::InvoiceFields second =
                        extract_fields(service, page_images_request(pngs));
                    if (!_slab_rezultat(second)) return {second, ""};
                }
            } catch (const std::exception&) {
            }
        }
        return {rec, ""};
    }
    const auto pngs = _pdf_page_pngs(path);
    if (pngs.empty()) return with_note(std::string(NOTE_SCAN_NOT_RENDERED));
    return {extract_fields(service, page_images_request(pngs)), ""};
}

// Reads a picture whose kind is `kind` (an ending of VISION_MIME, from the content or else
// from the file's ending).
ReadResult read_image(const fs::path& path, std::string_view kind, ExtractionService& service) {
    const std::string_view mime = vision_mime(kind);
    if (mime.empty()) {
        return with_note("форматът ." + std::string(kind) +
                         " не се чете от AI (ползвай PDF/JPG/PNG)");
    }
    auto bytes = common::read_text_file(path);
    if (!bytes) throw ReadError("файлът не може да се отвори");
    // An empty file holds no document; sending it would only earn an unclear service error.
    if (bytes->empty()) throw ReadError("файлът е празен");
    ShrunkImage img = _shrink_image(*bytes, mime);
    bytes->clear();
    Json request = Json::object();
    request["image_b64"] = common::base64_encode(img.data);
    request["media_type"] = img.media_type;
    return {extract_fields(service, request), ""};
}

// Upper case, without blanks, colons and points at both ends.
std::string label_text(std::string_view word) {
    const std::string up = common::to_upper(common::trim(word));
    size_t b = 0, e = up.size();
    auto strip = [](char c) { return c == ' ' || c == ':' || c == '.'; };
    while (b < e && strip(up[b]))
        ++b;
    while (e > b && strip(up[e - 1]))
        --e;
    return up.substr(b, e - b);
}

}  // namespace

std::string_view vision_mime(std::string_view suffix) {
    for (const auto& [ending, mime] : VISION_MIME) {
        if (ending == suffix) return mime;
    }
    return {};
}

std::string _skasi_tekst(std::string_view text, size_t limit) {
    const std::u32string cps = common::to_u32(text);
    if (cps.size() <= limit) return std::string(text);
    const size_t head = limit * 6 / 10;
    const size_t tail = limit - head - 60;
    std::string out = common::to_utf8(std::u32string_view(cps).substr(0, head));
    out += "\n\n";
    out += SKASI_MARKER;
    out += "\n\n";
    out += common::to_utf8(std::u32string_view(cps).substr(cps.size() - tail));
    return out;
}

bool _bez_glava(const invoice::InvoiceFields& rec) {
    return common::trim(rec.supplier).empty() && common::trim(rec.invoice_number).empty();
}

bool _slab_rezultat(const invoice::InvoiceFields& rec) {
    int missing = 0;
    if (common::trim(rec.supplier).empty()) ++missing;
    if (common::trim(rec.invoice_number).empty()) ++missing;
    if (common::trim(rec.date).empty()) ++missing;
    if (!rec.amount_total) ++missing;
    return missing >= 2;
}

invoice::InvoiceFields _razmeneni_strani(const fs::path& path, invoice::InvoiceFields rec) {
    const std::string issuer = common::digits_of(rec.eik);
    const std::string recipient = common::digits_of(rec.recipient_eik);
    if (issuer.size() < 9) return rec;

    std::vector<PdfWord> words;
    try {
        const PdfDocument doc = PdfDocument::open(path);
        if (doc.page_count() < 1) return rec;
        PdfPageContent page = doc.page_content(0);
        const double limit = page.size.height * 0.4;
        for (auto& w : page.words) {
            if (w.top < limit) words.push_back(std::move(w));
        }
    } catch (const std::exception&) {
        return rec;
    }
    std::stable_sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) {
        return a.top != b.top ? a.top < b.top : a.x0 < b.x0;
    });
    auto centre = [](const PdfWord& w) { return (w.x0 + w.x1) / 2; };
    auto label_centre =
        [&](std::initializer_list<std::string_view> labels) -> std::optional<double> {
        for (const auto& w : words) {
            const std::string t = label_text(w.text);
            for (auto label : labels) {
                if (t.find(label) != std::string::npos) return centre(w);
            }
        }
        return std::nullopt;
    };
    const auto issuer_x = label_centre({"ДОСТАВЧИК", "ИЗДАТЕЛ", "ПРОДАВАЧ"});
    const auto recipient_x = label_centre({"ПОЛУЧАТЕЛ", "КУПУВАЧ"});
    if (!issuer_x || !recipient_x || std::fabs(*issuer_x - *recipient_x) < 60) return rec;

    enum class Column { none, issuer, recipient };
    auto column_of = [&](const std::string& number) {
        if (number.size() < 9) return Column::none;
        for (const auto& w : words) {
            if (common::digits_of(w.text).find(number) == std::string::npos) continue;
            const double c = centre(w);
            return std::fabs(c - *issuer_x) < std::fabs(c - *recipient_x) ? Column::issuer
                                                                          : Column::recipient;
        }
        return Column::none;
    };
    const Column issuer_col = column_of(issuer);
    const Column recipient_col = column_of(recipient);
    if (issuer_col == Column::recipient && recipient_col != Column::recipient) {
        std::swap(rec.supplier, rec.recipient);
        std::swap(rec.eik, rec.recipient_eik);
        rec.vat_number.clear();  // it was read next to the other side's name
        rec.confidence = std::min(rec.confidence, 0.75);
    }
    return rec;
}

std::string content_kind(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // A PDF may carry a few bytes before its header; readers look within the first kilobyte.
    char head[1024];
    in.read(head, sizeof head);
    const std::string_view bytes(head, static_cast<std::size_t>(in.gcount()));
    const auto starts = [&](std::string_view magic) {
        return bytes.substr(0, magic.size()) == magic;
    };
    if (bytes.find("%PDF-") != std::string_view::npos) return "pdf";
    if (starts("\xFF\xD8\xFF")) return "jpg";
    if (starts("\x89PNG\r\n\x1A\n")) return "png";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    if (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "webp";
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
    return {};
}

ReadResult _analyze_raw(const fs::path& path, ExtractionService& service) {
    try {
        // Scanner and phone apps save PDFs as ".jpg" and pictures as ".pdf": the content says
        // what a file is, the ending only when the content is not one we know.
        std::string kind = content_kind(path);
        if (kind.empty()) kind = lower_suffix(path);
        if (kind == "pdf") return read_pdf(path, service);
        return read_image(path, kind, service);
    } catch (const std::exception& e) {
        return with_note(std::string("грешка при четене: ") + e.what());
    } catch (...) {
        return with_note("грешка при четене: неизвестна грешка");
    }
}

ReadResult analyze(const fs::path& path, ExtractionService& service) {
    ExtractCache& cache = extract_cache();
    CacheKey key;
    unsigned long long generation = 0;
    try {
        key = {path_key(path), mtime_seconds(path)};
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) {
            return {it->second, ""};
        }
        generation = cache.generation;
    } catch (const std::exception&) {
        return _analyze_raw(path, service);
    }
    ReadResult result = _analyze_raw(path, service);
    if (result.note.empty()) {
        try {
            std::lock_guard lock(cache.mutex);
            if (cache.generation == generation) cache.entries[key] = result.fields;
        } catch (const std::exception&) {
            // A result that cannot be kept is read again next time.
        }
    }
    return result;
}

void clear_extract_cache() {
    ExtractCache& cache = extract_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    ++cache.generation;
}

void forget_extract_cache(const fs::path& path) {
    ExtractCache& cache = extract_cache();
    const std::string key = path_key(path);
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.entries.lower_bound({key, LLONG_MIN});
         it != cache.entries.end() && it->first.first == key;) {
        it = cache.entries.erase(it);
    }
    ++cache.generation;
}

}  // namespace tavrix::run
