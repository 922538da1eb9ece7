// Image preparation for the extraction service: photographs and scans (and rendered PDF pages)
// become upright JPEG images of a bounded size, which keeps requests small and within the
// service's limits. All libvips use lives in images.cpp.
#pragma once

#include <string>
#include <string_view>

namespace tavrix::run {

struct ShrunkImage {
    std::string data;
    std::string media_type;
};

// Decodes the image (the first page of a multi-page TIFF), turns it upright by its EXIF
// orientation, converts it to 8-bit RGB unless it is 8-bit greyscale (CMYK through a colour
// profile; transparency is laid on white), scales it with a bicubic kernel so that the longer
// side is at most `longest` pixels (each new side is the old side times the factor, truncated, at
// least 1) and encodes it as JPEG quality 88 with "image/jpeg". Any failure on the way returns
// `data` and `media_type` unchanged. Thread-safe; never throws.
ShrunkImage _shrink_image(std::string_view data, std::string_view media_type, int longest = 2000);

// Starts libvips for the process (once, thread-safe); false when it cannot start.
bool start_image_library();

// Width and height of an encoded image from its header; {0, 0} when it cannot be decoded.
struct ImageSize {
    int width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};
ImageSize image_size(std::string_view data);

}  // namespace tavrix::run
