// The home-folder stores: the settings store, and the read cache and corrections store of the
// documents. Each is one JSON file in the home folder, read whole when it is needed and written
// whole through the atomic write; read-modify-write cycles of one file are serialised inside the
// process by that file's lock.
//
// The settings store holds every setting and memory that is not tied to one document (client
// company, recent clients, one-time hints, default accounts, export settings, account memories).
// Nothing is held in memory between operations: each reader loads the file when it needs it and
// each change rewrites the whole file. `update_config` serialises read-modify-write cycles inside
// the process, so two overlapping operations never lose each other's keys. Before each save the
// last file that parsed is copied to ".vantrel.json.bak", and a corrupt or missing settings file
// is read from that backup.
//
// The read cache and the corrections store hold what was read from each document and what the user
// corrected in it, both keyed by the MD5 of the file's bytes, so a copy of a document anywhere
// shares its reading and its corrections, and any change of its bytes makes it a new document.
// The read cache (.tavrix_cache.json, non-ASCII escaped) can always be rebuilt and is written
// best-effort. The corrections store (.tavrix_overrides.json, UTF-8 as is) cannot: its save
// reports failure, and a store that does not parse is kept aside under a new name before a new
// one replaces it.
#pragma once

#include "common/json.h"
#include "invoice/invoice.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::stores {

using common::Json;

// ---------------------------------------------------------------------------------------------
// The settings store
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view SETTINGS_FILE = ".vantrel.json";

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

// The longest text, in characters, that a settings operation stores for one value.
inline constexpr std::size_t MAX_SETTING_TEXT = 200;

// `text` cut to at most `limit` characters, never inside a character (the settings operations
// store page texts through it). It never fails.
std::string setting_text(std::string_view text, std::size_t limit = MAX_SETTING_TEXT);

// The three one-time flags of the page; each answers {"ok": true}, or {"ok": false, "error"}
// when the settings file could not be written.
Json set_welcome_off(const Json& value);
Json set_edithint_off(const Json& value);
Json set_wizard_done(const Json& value);

// Truth value of a JSON argument as the page sends it (true, 1, "1", "true", non-empty text...).
bool truthy(const Json& value);

// ---------------------------------------------------------------------------------------------
// The read cache and the corrections store
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view CACHE_FILE = ".tavrix_cache.json";
inline constexpr std::string_view OVERRIDES_FILE = ".tavrix_overrides.json";

std::filesystem::path cache_path();
std::filesystem::path overrides_path();

// A document's identity: the MD5 digest of the file's bytes as 32 lower-case hexadecimal digits;
// std::nullopt when the file cannot be read.
std::optional<std::string> _file_hash(const std::filesystem::path& path);

// The read cache: content hash -> the record's 18-field object (invoice::fields_to_json); an
// empty object when the file is missing, cannot be read or is not a JSON object.
Json _load_cache();
// Load, change, save under the cache file's lock (for runs and re-reads that add entries). The
// cache can always be rebuilt, so a failed save is only reported on stderr.
void update_cache(const std::function<void(Json&)>& change);

// The corrections store: content hash -> correction record; an empty object when the file is
// missing, cannot be read or is not a JSON object.
Json _load_overrides();
// Load, change, save under the store's lock. The answer is false when the store could not be
// written: a damaged store on disk is copied aside first, and when even that fails nothing is
// written. A store that exists but cannot be read is never replaced: the answer is false, with a
// Bulgarian reason naming the file in `why` when given.
bool update_overrides(const std::function<void(Json&)>& change, std::string* why = nullptr);

// Applies a stored correction record to a freshly read record, including the accounts set by
// hand. A correction that is not an object changes nothing, and a value of the wrong kind leaves
// its field as read.
void _apply_override(invoice::InvoiceFields& rec, const Json& correction);

}  // namespace tavrix::stores
