// The settings store: one JSON object in the home folder holding every setting and memory that is
// not tied to one document (client company, recent clients, one-time hints, default accounts,
// export settings, account memories).
//
// Nothing is held in memory between operations: each reader loads the file when it needs it and
// each change rewrites the whole file. `update_config` serialises read-modify-write cycles inside
// the process, so two overlapping operations never lose each other's keys. Before each save the
// last file that parsed is copied to ".vantrel.json.bak", and a corrupt or missing settings file
// is read from that backup.
#pragma once

#include "common/json.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix::run {

using common::Json;

inline constexpr std::string_view SETTINGS_FILE = ".vantrel.json";
inline constexpr std::string_view APP_VERSION = TAVRIX_VERSION;

std::filesystem::path settings_path();

// The settings object; an empty object when neither the file nor its backup parses.
Json load_config();

// Writes the whole object (backup first, through the atomic write). Never throws; returns false
// when nothing was written, with a Bulgarian reason in `why` when given. A settings file that
// exists but cannot be read (permissions, a disk error) is never replaced.
bool save_config(const Json& config, std::string* why = nullptr);

// Load, change, save, all under the settings file's lock. `change` may throw: nothing is then
// saved and the exception propagates. Returns save_config's answer.
bool update_config(const std::function<void(Json&)>& change, std::string* why = nullptr);

// The answer of a settings operation whose save failed (a read-only home folder, a full disk).
inline constexpr std::string_view MSG_NOT_SAVED =
    "Настройката не се записа: папката на потребителя не позволява запис (само за четене или "
    "пълен диск).";

// The longest text, in characters, that a settings operation stores for one value, and the
// longest company number (a branch's EIK has 13 digits).
inline constexpr std::size_t MAX_SETTING_TEXT = 200;
inline constexpr std::size_t MAX_EIK_DIGITS = 13;

// `text` cut to at most `limit` characters (never inside a character).
std::string _setting_text(std::string_view text, std::size_t limit = MAX_SETTING_TEXT);

// The three one-time flags of the page; each answers {"ok": true}, or {"ok": false, "error"}
// when the settings file could not be written.
Json set_welcome_off(const Json& value);
Json set_edithint_off(const Json& value);
Json set_wizard_done(const Json& value);

// Truth value of a JSON argument as the page sends it (true, 1, "1", "true", non-empty text...).
bool truthy(const Json& value);

}  // namespace tavrix::run
