// The read cache and the corrections store: what was read from each document and what the user
// corrected in it, both keyed by the MD5 of the file's bytes, so a copy of a document anywhere
// shares its reading and its corrections, and any change of its bytes makes it a new document.
//
// The read cache (.tavrix_cache.json, non-ASCII escaped) can always be rebuilt and is written
// best-effort. The corrections store (.tavrix_overrides.json, UTF-8 as is) cannot: its save
// reports failure, and a store that does not parse is kept aside under a new name before a new
// one replaces it.
#pragma once

#include "invoice/invoice.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::run {

using common::Json;

inline constexpr std::string_view CACHE_FILE = ".tavrix_cache.json";
inline constexpr std::string_view OVERRIDES_FILE = ".tavrix_overrides.json";

std::filesystem::path cache_path();
std::filesystem::path overrides_path();

// 32 lower-case hex digits; std::nullopt when the file cannot be read.
std::optional<std::string> _file_hash(const std::filesystem::path& path);

// hash -> 18-field object; an empty object on any failure.
Json _load_cache();
// Writes the whole map; failures are ignored (reported on stderr).
void _save_cache(const Json& cache);
// Load, change, save under the cache file's lock (for runs and re-reads that add entries).
void update_cache(const std::function<void(Json&)>& change);

// hash -> correction record; an empty object on any failure.
Json _load_overrides();
// Writes the whole map; false when it could not be written. A damaged store on disk is copied
// aside first; when even that fails nothing is written and the answer is false.
bool _save_overrides(const Json& overrides);
// Load, change, save under the store's lock; answers _save_overrides' result. A store that
// exists but cannot be read is never replaced: the answer is false, with a Bulgarian reason
// naming the file in `why` when given.
bool update_overrides(const std::function<void(Json&)>& change, std::string* why = nullptr);

// Applies a stored correction to a freshly read record, including the accounts set by hand.
void _apply_override(invoice::InvoiceFields& rec, const Json& correction);

}  // namespace tavrix::run
