// The local engine behind the extraction service interface: request checking, Base64 images,
// OCR and field rules, and the answers in the protocol's shapes.

#include "common/base64.h"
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

// The title lines of the top of a page read again at half size; they are read once per
// document, however often its pages are read.
struct TitleBand {
    std::optional<std::vector<LayoutLine>> lines;

    const std::vector<LayoutLine>& of(std::string_view image) {
        if (!lines) {
            std::string error;
            lines.emplace();
            for (const auto& line : layout_from_words(ocr_title_band(image, &error)).lines) {
                if (!doc_type_from_title(line.text()).empty()) lines->push_back(line);
            }
        }
        return *lines;
    }
};

// What a request asks to be read: the document's text, or its page images decoded (for the
// fields of a long scan, only the pages that carry them, in order).
struct Pages {
    std::optional<std::string> text;
    std::vector<std::string> images;
};

// The pages of a request. Fails with a status and a Bulgarian message.
std::optional<Pages> request_pages(const Json& request, run::ServiceResult* failure,
                                   bool fields_only) {
    if (!request.is_object()) {
        *failure = fail(400, "Невалидна заявка: очаква се JSON обект.");
        return std::nullopt;
    }
    if (auto it = request.find("text"); it != request.end() && it->is_string()) {
        return Pages{it->get<std::string>(), {}};
    }
    std::vector<const std::string*> encoded;
    if (auto it = request.find("image_b64"); it != request.end() && it->is_string()) {
        encoded.push_back(&it->get_ref<const std::string&>());
    } else if (auto it2 = request.find("images_b64"); it2 != request.end() && it2->is_array()) {
        for (const auto& v : *it2) {
            if (!v.is_string()) {
                *failure =
                    fail(400, "Невалидна заявка: изображенията трябва да са текст в Base64.");
                return std::nullopt;
            }
            encoded.push_back(&v.get_ref<const std::string&>());
        }
        if (encoded.empty()) {
            *failure = fail(400, "Невалидна заявка: няма нито една страница.");
            return std::nullopt;
        }
    } else {
        *failure = fail(400, "Невалидна заявка: няма текст или изображение на документа.");
        return std::nullopt;
    }
    Pages pages;
    for (size_t i : pages_to_read(encoded.size(), fields_only)) {
        auto bytes = common::base64_decode(*encoded[i]);
        if (!bytes) {
            *failure =
                fail(400, "Изображение " + std::to_string(i + 1) + " не е валиден Base64 текст.");
            return std::nullopt;
        }
        pages.images.push_back(std::move(*bytes));
    }
    return pages;
}

// The layout of page images read by OCR, the pages one after the other with a blank line
// between them. For the fields, a first page whose title was not read gets it from `band`.
// Fails with a status and a Bulgarian message.
std::optional<Layout> read_images(const std::vector<std::string>& images, OcrLayout how,
                                  TitleBand* band, run::ServiceResult* failure) {
    Layout layout;
    layout.from_ocr = true;
    for (size_t i = 0; i < images.size(); ++i) {
        std::string error;
        auto words = ocr_image(images[i], &error, how);
        if (!error.empty()) {
            *failure = fail(422, error);
            return std::nullopt;
        }
        Layout page = layout_from_words(words);
        if (i == 0 && band != nullptr && !has_title(page)) {
            const auto& titles = band->of(images[i]);
            page.lines.insert(page.lines.begin(), titles.begin(), titles.end());
        }
        if (i > 0) layout.lines.emplace_back();
        layout.lines.insert(layout.lines.end(), page.lines.begin(), page.lines.end());
    }
    return layout;
}

run::ServiceResult extract(const Json& request) {
    run::ServiceResult failure;
    auto pages = request_pages(request, &failure, /*fields_only=*/true);
    if (!pages) return failure;
    if (pages->text) {
        return ok(Json{{"fields", fields_json(extract_fields(
                                      layout_from_text(engine_cut_text(*pages->text))))}});
    }
    TitleBand band;
    auto layout = read_images(pages->images, OcrLayout::automatic, &band, &failure);
    if (!layout) return failure;
    DocFields fields = extract_fields(*layout);
    if (!fields.amount_total) {
        if (auto block = read_images(pages->images, OcrLayout::one_block, &band, &failure)) {
            DocFields again = extract_fields(*block);
            if (again.amount_total && again.confidence >= fields.confidence) fields = again;
        }
    }
    return ok(Json{{"fields", fields_json(fields)}});
}

run::ServiceResult dispatch(std::string_view path, const Json& request) {
    if (path == "/version") {
        return ok(Json{{"version", TAVRIX_VERSION}, {"download_url", ""}});
    }
    if (path == "/extract") return extract(request);
    if (path == "/extract-lines") {
        run::ServiceResult failure;
        auto pages = request_pages(request, &failure, /*fields_only=*/false);
        if (!pages) return failure;
        std::optional<Layout> layout;
        if (pages->text) {
            layout = layout_from_text(engine_cut_text(*pages->text));
        } else {
            layout = read_images(pages->images, OcrLayout::automatic, nullptr, &failure);
        }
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
