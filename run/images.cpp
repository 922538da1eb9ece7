#include "run/images_private.h"
#include "run/run.h"

#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tavrix::run {
namespace {

using vips::VImage;

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips is started once for the process. Its operation cache is switched off: images arrive
// as buffers whose addresses are reused, and the documents are read once anyway. Its warnings
// (a truncated JPEG, an odd TIFF tag) are silenced: the caller decides what a failure means.
bool start_vips_once() {
    static const bool ok = [] {
        if (VIPS_INIT("tavrix") != 0) {
            std::fprintf(stderr, "libvips failed to start: %s\n", vips_error_buffer());
            vips_error_clear();
            return false;
        }
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), ignore_log,
                          nullptr);
        return true;
    }();
    return ok;
}

VImage load(std::string_view data, VipsAccess access) {
    return VImage::new_from_buffer(data.data(), data.size(), "",
                                   VImage::option()->set("access", access));
}

// Colour handling: 8-bit greyscale stays, everything else becomes 8-bit sRGB.
VImage normalise_colour(VImage img) {
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK && img.bands() >= 4) {
        if (img.bands() > 4) img = img.extract_band(0, VImage::option()->set("n", 4));
        // The embedded profile when the file has one, else a generic CMYK profile.
        img = img.icc_import(VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
        return img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.has_alpha()) {
        // Transparent areas of a scan are paper: lay the image on white rather than letting the
        // hidden colour (often black) show.
        const bool wide = img.format() == VIPS_FORMAT_USHORT;
        const double white = wide ? 65535.0 : 255.0;
        img = img.flatten(VImage::option()->set("background", std::vector<double>{white}));
    }
    if (img.bands() == 1 && img.format() == VIPS_FORMAT_UCHAR) return img;
    if (img.bands() == 1) {
        img = img.colourspace(VIPS_INTERPRETATION_B_W).cast(VIPS_FORMAT_UCHAR);
        return img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR) {
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.bands() > 3) img = img.extract_band(0, VImage::option()->set("n", 3));
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

}  // namespace

bool start_image_library() {
    return start_vips_once();
}

ShrunkImage _shrink_image(std::string_view data, std::string_view media_type, int longest) {
    ShrunkImage unchanged{std::string(data), std::string(media_type)};
    if (data.empty() || longest < 1 || !start_image_library()) return unchanged;
    try {
        // The orientation is read from the header first: an image opened for sequential reading
        // cannot be rotated, so the rotation is done last, on the small image in memory.
        int orientation = 1;
        {
            VImage header = load(data, VIPS_ACCESS_RANDOM);
            if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
                orientation = header.get_int(VIPS_META_ORIENTATION);
            }
        }
        const bool swap = orientation >= 5 && orientation <= 8;

        VImage img = load(data, VIPS_ACCESS_SEQUENTIAL);
        img = normalise_colour(img);

        const int raw_w = img.width(), raw_h = img.height();
        // Sizes of the upright image.
        const int w = swap ? raw_h : raw_w;
        const int h = swap ? raw_w : raw_h;
        if (std::max(w, h) > longest) {
            const double factor = double(longest) / double(std::max(w, h));
            const int tw = std::max(1, int(double(w) * factor));
            const int th = std::max(1, int(double(h) * factor));
            const int raw_tw = swap ? th : tw;
            const int raw_th = swap ? tw : th;
            img = img.resize(double(raw_tw) / double(raw_w),
                             VImage::option()
                                 ->set("vscale", double(raw_th) / double(raw_h))
                                 ->set("kernel", VIPS_KERNEL_CUBIC)
                                 ->set("gap", 0.0));
        }
        if (orientation >= 2 && orientation <= 8) {
            img = img.copy_memory();
            img.set(VIPS_META_ORIENTATION, orientation);
            img = img.autorot();
        }
        void* out = nullptr;
        size_t out_size = 0;
        img.write_to_buffer(".jpg", &out, &out_size,
                            VImage::option()->set("Q", 88)->set("strip", true));
        ShrunkImage result{std::string(static_cast<const char*>(out), out_size), "image/jpeg"};
        g_free(out);
        return result;
    } catch (const vips::VError&) {
        vips_error_clear();
        return unchanged;
    } catch (const std::exception&) {
        vips_error_clear();
        return unchanged;
    }
}

ImageSize image_size(std::string_view data) {
    if (data.empty() || !start_image_library()) return {};
    try {
        VImage img = load(data, VIPS_ACCESS_SEQUENTIAL);
        return {img.width(), img.height()};
    } catch (const vips::VError&) {
        vips_error_clear();
        return {};
    }
}

}  // namespace tavrix::run
