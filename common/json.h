// JSON values and the one text form our home-folder files use.
//
// Every JSON file Tavrix keeps is written on one line with ", " between members and ": " between
// key and value, numbers in their shortest round-trip form (whole floating values keep a ".0",
// exponent form from 1e16 and below 1e-4), and either every non-ASCII character escaped as \uXXXX
// or written as plain UTF-8. Objects keep the order in which their keys were first added.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::common {

using Json = nlohmann::ordered_json;

// Serialises `value` in the files' form. `ensure_ascii` escapes every non-ASCII character.
// Never throws: invalid UTF-8 in strings is replaced by U+FFFD, NaN and infinities become null.
std::string dump_json(const Json& value, bool ensure_ascii = true);

// Shortest text that reads back as the same double, with a ".0" on whole values.
std::string format_double(double value);

// Deepest nesting of arrays and objects that `parse_json` accepts. Every file and message we
// handle is a few levels deep; deeper text is refused, so that no value we hold can exhaust the
// stack when it is copied, compared or written.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Why a text was not taken as JSON.
enum class JsonFault { none, syntax, too_deep };

// Parses `text`; std::nullopt when it is not JSON or nests deeper than MAX_JSON_DEPTH (`fault`,
// when given, says which). Never throws.
std::optional<Json> parse_json(std::string_view text, JsonFault* fault = nullptr);

// Reads a whole file as JSON; std::nullopt when it is missing, unreadable, not JSON or nested
// too deep (such a file counts as damaged).
std::optional<Json> read_json_file(const std::filesystem::path& path);

// How truth values are spelt as text: as JSON spells them, or as the settings file has always
// spelt them ("True"/"False").
enum class TruthSpelling { json, settings };

// A JSON value as text: text as is, null as empty, whole numbers as digits, other numbers in
// their shortest form, truth values as `truth` spells them, arrays and objects as compact JSON.
std::string json_value_text(const Json& value, TruthSpelling truth = TruthSpelling::json);

// Typed reads from an object with defaults, tolerant of wrong types.
std::string json_text(const Json& obj, std::string_view key, std::string_view fallback = "");
bool json_bool(const Json& obj, std::string_view key, bool fallback = false);

}  // namespace tavrix::common
