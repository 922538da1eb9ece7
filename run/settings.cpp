/*
 * Reads and writes the settings as one JSON object on disk. A read tries the main file, then the
 * backup, then settles for an empty object, so callers get an object to work on in each case. The
 * two public saves take the lock on the settings path and pass the object to one shared routine,
 * which refreshes the backup before it replaces the main file. The page's one-time flags go
 * through the same load, change and save cycle.
 */
#include "run/settings.h"

#include "common/files.h"

#include <cstdio>
#include <system_error>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;

fs::path backup_path() {
    return fs::path(settings_path().string() + ".bak");
}

std::optional<Json> read_object(const fs::path& path) {
    auto parsed = common::read_json_file(path);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// The caller must already hold the settings lock. The text is built before any file is touched, so
// a failed dump leaves both files as they were.
bool save_unlocked(const Json& config) {
    std::string text;
    try {
        text = common::dump_json(config, /*ensure_ascii=*/true);
    } catch (const std::exception&) {
        return false;
    }
    const fs::path path = settings_path();
    // Keep the last version that parsed; a corrupt file never overwrites a good backup.
    if (auto current = common::read_text_file(path); current && common::parse_json(*current)) {
        // Backup errors end in `ec` and do not stop the save. The copy takes over the source's
        // modification time, so it shows the age of the settings it holds.
        std::error_code ec;
        fs::copy_file(path, backup_path(), fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            const auto mtime = fs::last_write_time(path, ec);
            if (!ec) fs::last_write_time(backup_path(), mtime, ec);
        }
    }
    try {
        common::atomic_write(path, text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: settings not saved: %s\n", e.what());
        return false;
    }
    return true;
}

Json set_flag(std::string_view key, const Json& value) {
    const bool on = truthy(value);
    if (!update_config([&](Json& c) { c[std::string(key)] = on; })) {
        return Json{{"ok", false}, {"error", std::string(MSG_NOT_SAVED)}};
    }
    return Json{{"ok", true}};
}

}  // namespace

fs::path settings_path() {
    return common::home_file(SETTINGS_FILE);
}

Json load_config() {
    if (auto c = read_object(settings_path())) return *c;
    if (auto c = read_object(backup_path())) return *c;
    return Json::object();
}

bool save_config(const Json& config) {
    auto lock = common::lock_file(settings_path());
    return save_unlocked(config);
}

bool update_config(const std::function<void(Json&)>& change) {
    // Locked before loading, so no other holder of the lock can save between this read and the
    // write. It calls save_unlocked because save_config would take the lock again.
    auto lock = common::lock_file(settings_path());
    Json config = load_config();
    change(config);
    return save_unlocked(config);
}

std::string _setting_text(std::string_view text, std::size_t limit) {
    std::size_t end = 0, count = 0;
    while (end < text.size() && count < limit) {
        ++end;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are taken without counting:
        // "жab" with limit 2 gives "жa", three bytes.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        ++count;
    }
    return std::string(text.substr(0, end));
}

bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            // Only emptiness counts for text, so "0" and "false" are true as well.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

Json set_welcome_off(const Json& value) {
    return set_flag("welcome_off", value);
}
Json set_edithint_off(const Json& value) {
    return set_flag("edithint_off", value);
}
Json set_wizard_done(const Json& value) {
    return set_flag("wizard_done", value);
}

}  // namespace tavrix::run
