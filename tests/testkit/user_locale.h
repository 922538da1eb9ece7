// Runs part of a test under the users' system language, bg_BG.UTF-8, where the C library writes
// and reads numbers with a decimal comma. The previous locale comes back when the object ends.
// A machine without that locale fails the test: scripts/setup generates it.
#pragma once

#include <string>

namespace tavrix::testing {

class UserLocale {
  public:
    UserLocale();
    ~UserLocale();
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

  private:
    std::string previous_;
};

// The name under which setlocale knows the users' locale here, or empty when it is missing.
std::string user_locale_name();

}  // namespace tavrix::testing
