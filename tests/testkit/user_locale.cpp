/*
 * Switches the process-wide C locale for a scope, then restores the saved one. Probing for a
 * usable name also changes the locale briefly, so user_locale_name puts back what it found.
 */
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace tavrix::testing {

std::string user_locale_name() {
    // Copied into a string, because later setlocale calls may overwrite the returned buffer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::string found;
    for (const char* name : {"bg_BG.UTF-8", "bg_BG.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            found = name;
            break;
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
    return found;
}

UserLocale::UserLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    const std::string name = user_locale_name();
    if (name.empty()) {
        ADD_FAILURE() << "locale bg_BG.UTF-8 is missing; scripts/setup generates it";
        return;
    }
    std::setlocale(LC_ALL, name.c_str());
    EXPECT_STREQ(std::localeconv()->decimal_point, ",") << "bg_BG.UTF-8 without a decimal comma";
}

UserLocale::~UserLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

}  // namespace tavrix::testing
