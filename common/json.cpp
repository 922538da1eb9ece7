/*
 * Writes JSON trees as text and builds them back from text. On the way out, dump_json walks the
 * tree through append_value, which hands strings to append_string and floats to format_double, all
 * appending to one output string. On the way in, parse_json feeds the library's parser events to
 * an OrderedBuilder, whose stack of open containers becomes the finished tree once the outermost
 * one closes. The helpers at the end turn a single value or object member into text or a flag,
 * falling back instead of throwing when a member is missing.
 */
#include "common/json.h"

#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace tavrix::common {
namespace {

// The mask keeps the result at four hex digits, so the six characters and their terminating zero
// fit in the buffer. Code points above 0xFFFF must be split into surrogates by the caller first.
void append_hex4(std::string& out, unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point or U+FFFD and advances i.
char32_t next_code_point(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). For C3 A9 the lead byte gives 3 and the next byte adds
    // six bits: (3 << 6) | 0x29 = 0xE9.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text consumes only its lead byte, as every other
    // failure here does. The bytes after it are then examined afresh, so a valid character behind
    // a broken one survives: E2 82 41 gives U+FFFD twice and then "A".
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // An overlong form spells a character in more bytes than it needs, such as C0 80 for zero.
    // Such forms, surrogates and values above 0x10FFFF are not valid UTF-8, so they are replaced
    // like any other bad byte.
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Works on decoded code points rather than bytes, so invalid input comes out as U+FFFD and the
// output stays valid UTF-8. Inside the switch, continue moves on to the next character of the
// while loop, and only characters without a short escape reach the code below it.
void append_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp < 0x20) {
            append_hex4(out, cp);
        } else if (ensure_ascii && cp >= 0x7F) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_hex4(out, 0xD800 + (v >> 10));
                append_hex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

// Recurses once per nesting level and writes object members in the order in which the tree holds
// them. Separators are ", " and ": ", with no line breaks.
void append_value(std::string& out, const Json& v, bool ensure_ascii) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += format_double(v.get<double>());
            break;
        case Json::value_t::string:
            append_string(out, v.get_ref<const std::string&>(), ensure_ascii);
            break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                append_value(out, item, ensure_ascii);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                append_string(out, key, ensure_ascii);
                out += ": ";
                append_value(out, item, ensure_ascii);
            }
            out += '}';
            break;
        }
        // Neither kind has a JSON spelling, so null keeps the surrounding text parseable.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            break;
    }
}

}  // namespace

// Gives the shortest digits that read back as the same double, always with a point or an exponent,
// except that infinities and NaN become null because JSON has no spelling for them. Zero is
// handled apart so that its sign is kept.
std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Scientific shortest form gives the significant digits and the decimal exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string digits = sci.substr(0, epos);
    const int exponent = std::stoi(sci.substr(epos + 1));
    // With the point gone, the value is the first digit, a point and the remaining digits, times
    // ten to the exponent. 1234.5 gives digits "12345" and exponent 3.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

    std::string out = negative ? "-" : "";
    // Plain notation covers exponents from -4 to 15: 0.0001 is written out, while 0.00001 becomes
    // 1e-05 and ten to the sixteenth becomes 1e+16. The exponent has at least two digits.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
        return out;
    }
    // The first significant digit stands at decimal place -exponent, so one zero fewer goes before
    // it: 0.0025 has exponent -3 and digits "25", giving "0.", "00" and "25".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto int_len = static_cast<size_t>(exponent) + 1;
    // Too few digits to fill the integer part: 100 has digits "1" and int_len 3, so two zeros are
    // added. The closing ".0" keeps the number a float when it is read again.
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
    }
    return out;
}

std::string dump_json(const Json& value, bool ensure_ascii) {
    std::string out;
    append_value(out, value, ensure_ascii);
    return out;
}

namespace {

// Builds an ordered object tree in linear time. The library's own parser inserts each key with a
// search through the keys already present, which makes a read cache of tens of thousands of
// entries take seconds; here each object keeps a hash index of its keys while it is being built.
// A repeated key keeps its first place and takes the last value, as the files' writers expect.
class OrderedBuilder : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // The key waits in the frame of its object until the value arrives. A nested container opens a
    // frame of its own, so the outer key is still there when that container closes.
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    Json take() { return std::move(root_); }
    bool too_deep() const { return too_deep_; }

  private:
    struct Frame {
        Json value;
        std::string key;
        std::unordered_map<std::string, size_t> index;
    };

    // Places a finished value in the innermost open container, or makes it the root when none is
    // open.
    bool put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.value.is_array()) {
            top.value.get_ref<Json::array_t&>().push_back(std::move(v));
            return true;
        }
        // Viewing the object as its underlying vector lets a member be appended without the key
        // search. The index must therefore record every key added here, or duplicates would slip
        // in.
        auto& items = static_cast<std::vector<std::pair<const std::string, Json>>&>(
            top.value.get_ref<Json::object_t&>());
        // The index stores positions, which stay valid when the vector grows. It copies the key,
        // so the original can still be moved into the new member. For {"a":1,"b":2,"a":3} the
        // second "a" finds position 0 and the result is a:3, b:2.
        auto [it, fresh] = top.index.try_emplace(top.key, items.size());
        if (fresh) {
            items.emplace_back(std::move(top.key), std::move(v));
        } else {
            items[it->second].second = std::move(v);
        }
        return true;
    }
    bool open(Json empty) {
        // Checked before the push, so at most MAX_JSON_DEPTH arrays and objects are open at once.
        // Returning false stops the parser, and the flag lets parse_json tell this case from bad
        // syntax.
        if (stack_.size() >= MAX_JSON_DEPTH) {
            too_deep_ = true;
            return false;
        }
        stack_.push_back(Frame{std::move(empty), {}, {}});
        return true;
    }
    // The frame must be popped before put runs, so that the finished container lands in its parent
    // and not in itself.
    bool close() {
        Json done = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(done));
    }

    std::vector<Frame> stack_;
    Json root_;
    bool too_deep_ = false;
};

}  // namespace

// The whole text must be one JSON value; anything but whitespace after it is a failure. A partly
// built tree is never returned, and an exception during parsing counts as a failure too.
std::optional<Json> parse_json(std::string_view text, JsonFault* fault) {
    OrderedBuilder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json, /*strict=*/true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (fault)
        *fault = ok                   ? JsonFault::none
                 : builder.too_deep() ? JsonFault::too_deep
                                      : JsonFault::syntax;
    if (!ok) return std::nullopt;
    return builder.take();
}

// A missing file, an unreadable one and malformed JSON all give std::nullopt, and the kind of
// fault is not reported.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return parse_json(*text);
}

// Strings come back without quotes or escapes and null as empty text, so this is not JSON output
// for those types. Arrays and objects do become JSON text, with non-ASCII characters left as they
// are.
std::string json_value_text(const Json& value, TruthSpelling truth) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            if (truth == TruthSpelling::settings) return value.get<bool>() ? "True" : "False";
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(value.get<long long>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<unsigned long long>());
        case Json::value_t::number_float:
            return format_double(value.get<double>());
        default:
            return dump_json(value, false);
    }
}

// A null member counts as absent, but an empty string is returned as it is. Floats, booleans,
// arrays and objects give the fallback.
std::string json_text(const Json& obj, std::string_view key, std::string_view fallback) {
    if (!obj.is_object()) return std::string(fallback);
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::string(fallback);
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    return std::string(fallback);
}

// No conversion is made: a member holding 1 or "true" gives the fallback, just as a missing one
// does.
bool json_bool(const Json& obj, std::string_view key, bool fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

}  // namespace tavrix::common
