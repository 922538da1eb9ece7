// Image preparation inside run/: photographs and scans (and rendered PDF pages) become upright
// JPEG images of a bounded size (`_shrink_image` in run/run.h), which keeps requests small and
// within the service's limits. All libvips use lives in images.cpp.
#pragma once

#include <string_view>

namespace tavrix::run {

// Starts libvips for the process (once, thread-safe); false when it cannot start.
bool start_image_library();

// Width and height of an encoded image from its header; {0, 0} when it cannot be decoded.
struct ImageSize {
    int width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};
ImageSize image_size(std::string_view data);

}  // namespace tavrix::run
