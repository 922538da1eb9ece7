/*
 * Turns bytes into Base64 text and back. Both directions rest on one alphabet: the encoder indexes
 * it directly, and the decoder uses a reverse table built from it at compile time. The encoder
 * works in groups of three bytes, while the decoder gathers bits one character at a time and
 * checks the length at the end.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace tavrix::common {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet; -1 for bytes outside it.
constexpr std::array<int, 256> make_values() {
    // Zero cannot mean "not in the alphabet", since it is the value of 'A'.
    std::array<int, 256> v{};
    for (auto& x : v)
        x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(ALPHABET[i])] = i;
    return v;
}
constexpr auto VALUES = make_values();

bool is_ascii_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(ALPHABET[(n >> 6) & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero bits: "M" (0x4D) splits into 19 and 16 and gives
        // "TQ==".
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(ALPHABET[(n >> 18) & 63]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Never cleared: bits says how many low bits still wait, at most 12, and older ones shift out
    // harmlessly.
    uint32_t acc = 0;
    int bits = 0;
    size_t digits = 0;   // alphabet characters seen
    size_t padding = 0;  // "=" characters seen
    for (char c : text) {
        if (is_ascii_space(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        // Nothing may follow the padding.
        if (padding > 0) return std::nullopt;
        const int v = VALUES[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        ++digits;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A final group of one character cannot come from any byte string; padding only ever
    // completes the last group to four characters.
    if (digits % 4 == 1) return std::nullopt;
    // "TQ" and "TQ==" pass, "TQ=" does not.
    if (padding > 0 && (digits + padding) % 4 != 0) return std::nullopt;
    // Catches "====", which passes the check above.
    if (padding > 2) return std::nullopt;
    return out;
}

}  // namespace tavrix::common
