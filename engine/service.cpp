// The local engine behind the extraction service interface: request checking, Base64 images,
// OCR and field rules, and the answers in the protocol's shapes.

#include "engine/engine.h"
#include "run/run.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace tavrix::engine {
namespace {

run::ServiceResult fail(int status, std::string message) {
    run::ServiceResult r;
    r.status = status;
    r.error = std::move(message);
    return r;
}

run::ServiceResult ok(Json answer) {
    run::ServiceResult r;
    r.answer = std::move(answer);
    return r;
}

// The fields of a document stand on its first pages (parties, number, date) and its last one
// (totals, payment); the pages between hold line items. OCR costs seconds per page, so the fields
// of a long scan are read from these pages only.
constexpr size_t FIELD_HEAD_PAGES = 2;

// Which of `count` page images to read: all, or for the fields the head pages and the last one.
std::vector<size_t> pages_to_read(size_t count, bool fields_only) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < count; ++i) {
        if (!fields_only || i < FIELD_HEAD_PAGES || i + 1 == count) chosen.push_back(i);
    }
    return chosen;
}

// The layout of a request's document: its text, its one image or its page images in order (for
// the fields of a long scan, only the pages that carry them). Fails with a status and a
// Bulgarian message.
std::optional<Layout> request_layout(const Json& request, run::ServiceResult* failure,
                                     bool fields_only) {
    if (!request.is_object()) {
        *failure = fail(400, "Невалидна заявка: очаква се JSON обект.");
        return std::nullopt;
    }
    if (auto it = request.find("text"); it != request.end() && it->is_string()) {
        return layout_from_text(engine_cut_text(it->get_ref<const std::string&>()));
    }
    std::vector<std::string> images;
    if (auto it = request.find("image_b64"); it != request.end() && it->is_string()) {
        images.push_back(it->get<std::string>());
    } else if (auto it2 = request.find("images_b64"); it2 != request.end() && it2->is_array()) {
        for (const auto& v : *it2) {
            if (!v.is_string()) {
                *failure =
                    fail(400, "Невалидна заявка: изображенията трябва да са текст в Base64.");
                return std::nullopt;
            }
            images.push_back(v.get<std::string>());
        }
        if (images.empty()) {
            *failure = fail(400, "Невалидна заявка: няма нито една страница.");
            return std::nullopt;
        }
    } else {
        *failure = fail(400, "Невалидна заявка: няма текст или изображение на документа.");
        return std::nullopt;
    }
    Layout layout;
    bool first = true;
    for (size_t i : pages_to_read(images.size(), fields_only)) {
        auto bytes = engine_b64_decode(images[i]);
        if (!bytes) {
            *failure =
                fail(400, "Изображение " + std::to_string(i + 1) + " не е валиден Base64 текст.");
            return std::nullopt;
        }
        std::string error;
        auto words = ocr_image(*bytes, &error);
        if (!error.empty()) {
            *failure = fail(422, error);
            return std::nullopt;
        }
        Layout page = layout_from_words(words);
        if (!first) layout.lines.emplace_back();
        first = false;
        layout.lines.insert(layout.lines.end(), page.lines.begin(), page.lines.end());
    }
    return layout;
}

run::ServiceResult dispatch(std::string_view path, const Json& request) {
    if (path == "/version") {
        return ok(Json{{"version", TAVRIX_VERSION}, {"download_url", ""}});
    }
    if (path == "/extract") {
        run::ServiceResult failure;
        auto layout = request_layout(request, &failure, /*fields_only=*/true);
        if (!layout) return failure;
        return ok(Json{{"fields", fields_json(extract_fields(*layout))}});
    }
    if (path == "/extract-lines") {
        run::ServiceResult failure;
        auto layout = request_layout(request, &failure, /*fields_only=*/false);
        if (!layout) return failure;
        return ok(Json{{"redove", lines_from_layout(*layout)}});
    }
    if (path == "/lines-suggest") {
        if (!request.is_object()) return fail(400, "Невалидна заявка: очаква се JSON обект.");
        return ok(Json{{"redove", suggest_accounts(request)}});
    }
    if (path == "/chat") {
        if (!request.is_object()) return fail(400, "Невалидна заявка: очаква се JSON обект.");
        return ok(chat_reply(request));
    }
    return fail(404, "Няма такава функция: " + std::string(path));
}

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string engine_cut_text(std::string_view text) {
    // A code point takes at most four bytes, so the first and last 4 x limit bytes hold every
    // code point the cut keeps; only they are handed on. Cuts move to character boundaries.
    const std::size_t keep = 4 * run::MAX_TEXT;
    if (text.size() <= 2 * keep) return run::_skasi_tekst(text);
    auto continuation = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    std::size_t head_end = keep;
    while (continuation(head_end))
        ++head_end;
    std::size_t tail_start = text.size() - keep;
    while (continuation(tail_start))
        ++tail_start;
    std::string ends(text.substr(0, head_end));
    ends += text.substr(tail_start);
    return run::_skasi_tekst(ends);
}

std::optional<std::string> engine_b64_decode(std::string_view text) {
    static const std::array<int, 256> TABLE = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(B64[i])] = i;
        return t;
    }();
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0, count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            ++count;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        const int v = TABLE[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        ++count;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    if (count % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

std::string engine_b64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        out += B64[n >> 18 & 63];
        out += B64[n >> 12 & 63];
        out += B64[n >> 6 & 63];
        out += B64[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += B64[n >> 18 & 63];
        out += B64[n >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += B64[n >> 18 & 63];
        out += B64[n >> 12 & 63];
        out += B64[n >> 6 & 63];
        out += '=';
    }
    return out;
}

run::ServiceResult LocalExtractionService::call(std::string_view path, const Json& request) {
    try {
        return dispatch(path, request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine: %s failed: %s\n", std::string(path).c_str(), e.what());
        return fail(500, "Вътрешна грешка при четенето на документа.");
    } catch (...) {
        return fail(500, "Вътрешна грешка при четенето на документа.");
    }
}

std::size_t LocalExtractionService::default_parallel_reads() const {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

std::unique_ptr<run::ExtractionService> make_local_service() {
    return std::make_unique<LocalExtractionService>();
}

}  // namespace tavrix::engine

namespace tavrix::engine {

void restart_with_ocr_thread_limit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT")) return;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "tavrix: could not restart with OMP_THREAD_LIMIT=1: %s\n",
                 std::strerror(errno));
}

}  // namespace tavrix::engine
