// The user interface page: markup, style and script joined at build time into one HTML text and
// embedded in every executable as bytes, so the window, the loopback server and any later host
// show exactly the same page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix::app {

// The page's UTF-8 bytes, followed by one terminating zero that HTML_PAGE_SIZE does not count.
extern const unsigned char HTML_PAGE[];
extern const std::size_t HTML_PAGE_SIZE;

inline std::string_view html_page() {
    return {reinterpret_cast<const char*>(HTML_PAGE), HTML_PAGE_SIZE};
}

// The page's own "T" mark (the PNG of its logo image) for the browser tab and the window's icon;
// empty if the page carries none.
std::string page_icon_png();

}  // namespace tavrix::app
