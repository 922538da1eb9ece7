/*
 * Cuts the logo's base64 text out of the embedded page and decodes it; a marker that is not found
 * or a failed decoding gives an empty string.
 */
#include "app/page.h"
#include "common/base64.h"

namespace tavrix::app {

std::string page_icon_png() {
    // The logo image sits in the page as <img class="logo" ... src="data:image/png;base64,...">.
    static constexpr std::string_view PREFIX = "data:image/png;base64,";
    const std::string_view page = html_page();
    const auto logo = page.find("class=\"logo\"");
    if (logo == std::string_view::npos) return {};
    // Searching from the class attribute passes over PNG data earlier in the page.
    const auto start = page.find(PREFIX, logo);
    if (start == std::string_view::npos) return {};
    const auto data = start + PREFIX.size();
    const auto end = page.find('"', data);
    if (end == std::string_view::npos) return {};
    return common::base64_decode(page.substr(data, end - data)).value_or(std::string());
}

}  // namespace tavrix::app
