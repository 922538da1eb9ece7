// The twelve sample documents: one A4 page each, written with cairo, the text as real text in an
// embedded TrueType font so the reader takes it from the text layer.
#include "support/support.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tavrix::support {
namespace {

// A4 in points.
constexpr double PAGE_WIDTH = 595.276;
// Also turns the samples' coordinates, measured from the lower edge, into cairo's, measured from
// the top.
constexpr double PAGE_HEIGHT = 841.89;

// Font faces loaded from font files, kept for the life of the process: cairo holds on to a face
// in its own caches, so the FreeType face under it must never go away. The mutex also serialises
// the writing of samples, since one FreeType face must not be used by two threads at once.
struct FontCache {
    std::mutex mutex;
    // Null until first_font starts FreeType on first use.
    FT_Library library = nullptr;
    std::map<std::string, cairo_font_face_t*> faces;  // null: the file did not load
};

// The local static is built on the first call, and the language guarantees that two threads
// calling at once get one cache.
FontCache& font_cache() {
    static FontCache cache;
    return cache;
}

// The face of the first font file that loads; null when none does. The caller holds the mutex.
cairo_font_face_t* first_font(FontCache& cache, std::span<const std::string_view> fonts) {
    // FreeType starts on first need. After a failed start the handle goes back to null, so a later
    // call tries again instead of using a half-made library.
    if (cache.library == nullptr && FT_Init_FreeType(&cache.library) != 0) {
        cache.library = nullptr;
        return nullptr;
    }
    for (const auto name : fonts) {
        const std::string path(name);
        auto it = cache.faces.find(path);
        // A path is tried once per process: the outcome, a null included, is stored and reused. A
        // font file installed later is therefore not noticed until the next start.
        if (it == cache.faces.end()) {
            cairo_font_face_t* face = nullptr;
            std::error_code ec;
            FT_Face ft = nullptr;
            if (fs::is_regular_file(path, ec) &&
                FT_New_Face(cache.library, path.c_str(), 0, &ft) == 0) {
                face = cairo_ft_font_face_create_for_ft_face(ft, 0);
                if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
                    // The cairo face refers to the FreeType face, so it is released first. This
                    // pair was not stored in the cache, so it can be freed here.
                    cairo_font_face_destroy(face);
                    FT_Done_Face(ft);
                    face = nullptr;
                }
            }
            it = cache.faces.emplace(path, face).first;
        }
        if (it->second != nullptr) return it->second;
    }
    return nullptr;
}

// Draws one page and throws std::runtime_error when cairo reports a failure, after the context and
// surface are released. The caller holds the font mutex, and a null `face` selects the system's
// sans-serif.
void write_sample(const fs::path& path, const Sample& sample, cairo_font_face_t* face) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), PAGE_WIDTH, PAGE_HEIGHT);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Примерен документ");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Tavrix");
    cairo_t* cr = cairo_create(surface);
    if (face != nullptr) {
        cairo_set_font_face(cr, face);
    } else {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& line : sample_lines(sample)) {
        cairo_set_font_size(cr, line.size);
        // Cairo counts y downwards from the top edge. The title's baseline at 780 becomes 841.89 -
        // 780 = 61.89 points from the top.
        cairo_move_to(cr, line.x, PAGE_HEIGHT - line.y);
        cairo_show_text(cr, line.text.c_str());
    }
    cairo_show_page(cr);
    // Cairo keeps the first error of a context and ignores later drawing, so one look at the end
    // covers the whole page. It has to be taken before the context is destroyed.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so a full disk may show only now; the surface
    // status is read after it and before the surface is released.
    cairo_surface_finish(surface);
    const cairo_status_t finished = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : finished;
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write " + path.string() + ": " +
                                 cairo_status_to_string(status));
    }
}

// The match is on the exact name. A "scan_0032.pdf.tmp" left by an interrupted run counts as a
// foreign file.
bool is_sample_name(const fs::path& name) {
    for (const auto& sample : SAMPLES) {
        if (name == fs::path(sample.file)) return true;
    }
    return false;
}

// True when `dir` holds nothing but sample files and the run's output folder, so writing the
// samples there replaces nothing of the user's.
bool holds_only_samples(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path name = it->path().filename();
        std::error_code kind_ec;
        // A link is refused whatever its name, because the type tests below would follow it to a
        // file somewhere else.
        if (it->is_symlink(kind_ec)) return false;
        if (it->is_regular_file(kind_ec) && is_sample_name(name)) continue;
        // The output folder is accepted by its name and its contents are not looked at. An empty
        // `dir` passes as well, since nothing in it objects.
        if (it->is_directory(kind_ec) && name == "_sorted") continue;
        return false;
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be checked here too; a folder listed halfway does not count as checked.
    return !ec;
}

}  // namespace

std::vector<SampleLine> sample_lines(const Sample& sample) {
    // Joins pieces of std::string_view, which has no operator+ of its own in the standard versions
    // that this style of code has to build with.
    const auto text = [](std::initializer_list<std::string_view> parts) {
        std::string out;
        for (const auto part : parts)
            out += part;
        return out;
    };
    return {
        {70, 780, 16, "ФАКТУРА / INVOICE"},
        {70, 730, 12, text({"Доставчик: ", sample.issuer, "   ЕИК: ", sample.issuer_eik})},
        {70, 702, 12, text({"Получател: ", sample.recipient, "   ЕИК: ", sample.recipient_eik})},
        {70, 674, 12, text({"Дата: ", sample.date})},
        {70, 646, 12, std::string(sample.number_line)},
        {70, 618, 12, std::string(sample.total_line)},
        {70, 590, 12, std::string(sample.vat_line)},
        {70, 562, 12, text({"Начин на плащане: ", sample.payment})},
    };
}

void write_sample_pdf(const fs::path& path, const Sample& sample,
                      std::span<const std::string_view> fonts) {
    FontCache& cache = font_cache();
    std::lock_guard lock(cache.mutex);
    // The lock is held until the page is written, not just for the font lookup, because drawing
    // uses the shared FreeType face.
    write_sample(path, sample, first_font(cache, fonts));
}

int make_samples(const fs::path& folder, std::span<const std::string_view> fonts) {
    fs::create_directories(folder);
    FontCache& cache = font_cache();
    std::lock_guard lock(cache.mutex);
    cairo_font_face_t* face = first_font(cache, fonts);
    for (const auto& sample : SAMPLES) {
        const fs::path target = folder / fs::path(sample.file);
        fs::path temporary = target;
        temporary += ".tmp";
        try {
            // Calls write_sample directly: write_sample_pdf would lock the same non-recursive
            // mutex again and hang. The rename puts a finished file in place, so an older sample
            // stays whole if drawing fails. Samples already renamed stay when a later one throws.
            write_sample(temporary, sample, face);
            fs::rename(temporary, target);
        } catch (...) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw;
        }
    }
    return static_cast<int>(SAMPLES.size());
}

std::optional<fs::path> samples_folder_for(const fs::path& chosen) {
    std::error_code ec;
    const std::string own = chosen.filename().string();
    // A prefix test, so the numbered folders qualify too. Choosing one of them refreshes it
    // instead of nesting a second samples folder inside; if it holds anything else, the search
    // goes on below it.
    if (own.starts_with(SAMPLES_FOLDER_NAME) && fs::is_directory(chosen, ec) &&
        holds_only_samples(chosen)) {
        return chosen;
    }
    for (int n = 1; n <= 99; ++n) {
        std::string name(SAMPLES_FOLDER_NAME);
        // The first candidate has the bare name, the second ends in " 2" and the last in " 99".
        if (n > 1) name += " " + std::to_string(n);
        const fs::path candidate = chosen / name;
        // Looks at the entry itself and not at a link's target. A link, even a dangling one,
        // counts as existing but is not a directory, so the search moves to the next number.
        const auto status = fs::symlink_status(candidate, ec);
        // A missing path may be reported through the error code, yet it is the good case here: the
        // name is free. Other errors skip the candidate.
        if (ec && ec != std::errc::no_such_file_or_directory) continue;
        if (!fs::exists(status)) return candidate;
        if (fs::is_directory(status) && holds_only_samples(candidate)) return candidate;
    }
    return std::nullopt;
}

SamplesOutcome make_samples_in(const fs::path& chosen) {
    std::error_code ec;
    if (chosen.empty() || !fs::is_directory(chosen, ec)) {
        return {.error = "Папката не съществува:\n\n" + chosen.string()};
    }
    const auto folder = samples_folder_for(chosen);
    if (!folder) {
        return {.error =
                    "Не намерих свободно име за папка с примерни фактури в:\n\n" + chosen.string()};
    }
    try {
        // Uses the default fonts. An exception of any standard kind becomes a message for the
        // user, with the technical reason going to stderr.
        make_samples(*folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: sample documents not written: %s\n", e.what());
        return {.error = "Примерните фактури не можаха да се създадат в:\n\n" + folder->string() +
                         "\n\nИзбери папка, в която може да се пише."};
    }
    return {.folder = *folder};
}

}  // namespace tavrix::support
