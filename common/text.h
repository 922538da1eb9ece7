// Unicode text helpers over ICU: case mapping, trimming, NFKC, code-point slicing and regular
// expressions where `\b` and `\w` follow Unicode rules (Cyrillic letters are word characters)
// and case-insensitive matching covers Cyrillic.
//
// All strings are UTF-8. Invalid UTF-8 is read as U+FFFD; nothing here throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::common {

std::string to_lower(std::string_view s);  // full Unicode case mapping, root locale
std::string to_upper(std::string_view s);
std::string nfkc(std::string_view s);
std::string trim(std::string_view s);  // strips Unicode white space at both ends
bool is_space(char32_t cp);            // Unicode white space as str.split() sees it

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// The text as UTF-16 code units (a character past U+FFFF as a surrogate pair), cut before the
// first character that would take it past `max_units`, so a character is never split.
std::u16string to_utf16(std::string_view s, size_t max_units = std::u16string::npos);
// The decimal digits of `s` in order, digits of every script written as ASCII digits, so that
// lengths and comparisons of numbers do not depend on how a document wrote them.
std::string digits_of(std::string_view s);
size_t length_cp(std::string_view s);  // length in code points
std::string substr_cp(std::string_view s, size_t start, size_t count = std::string::npos);

bool contains(std::string_view haystack, std::string_view needle);
bool starts_with_ci(std::string_view s, std::string_view prefix);  // ASCII-insensitive prefix

// A compiled regular expression; \w and \b see letters of every alphabet as word characters.
// Thread-safe: each call makes its own matcher. An invalid pattern never matches (and is reported
// on stderr once, at compile).
class Regex {
  public:
    enum Flags : unsigned { none = 0, icase = 1 };
    explicit Regex(std::string_view pattern, unsigned flags = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool search(std::string_view text) const;
    // The first match: the whole match and its groups (empty string for a group that did not
    // take part); std::nullopt when nothing matches.
    std::optional<std::vector<std::string>> find(std::string_view text) const;
    // Every non-overlapping match, each as {whole, group1, ...}.
    std::vector<std::vector<std::string>> find_all(std::string_view text) const;
    // Replaces every match by `replacement` ($1 refers to groups).
    std::string replace_all(std::string_view text, std::string_view replacement) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::common
