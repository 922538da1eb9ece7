/*
 * Reads and rewrites the settings object in one JSON file, with a second file as the fallback for
 * reading. Changes run through update_config, which takes the lock, loads, applies the callback
 * and passes the result to save_unlocked; save_config joins at that last step with a finished
 * object. A save serialises first, then checks the file on disk, refreshes the backup and finally
 * replaces the settings. The one-time flags are small updates on this path, reduced to booleans by
 * truthy.
 */
#include "stores/stores.h"

#include "common/files.h"

#include <cstdio>
#include <system_error>

namespace tavrix::stores {
namespace {

namespace fs = std::filesystem;

fs::path backup_path() {
    return fs::path(settings_path().string() + ".bak");
}

std::string unreadable_message(const fs::path& path) {
    return "Файлът с настройките " + path.string() +
           " съществува, но не може да се прочете, затова не го презаписвам. Провери правата му "
           "и опитай пак.";
}

// A failed read and a parsed non-object both give nullopt, which lets load_config move on to its
// next source. A file holding [] is valid JSON but is rejected here.
std::optional<Json> read_object(const fs::path& path) {
    auto parsed = common::read_json_file(path);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// Takes no lock: the caller must already hold the one on settings_path(), because the file is
// read, backed up and replaced in separate steps.
bool save_unlocked(const Json& config, std::string* why) {
    std::string text;
    try {
        // Done before any file is touched, so a failure here leaves the settings and the backup as
        // they were.
        text = common::dump_json(config, /*ensure_ascii=*/true);
    } catch (const std::exception&) {
        if (why) *why = "Настройките не можаха да се запишат.";
        return false;
    }
    const fs::path path = settings_path();
    const auto current = common::read_text_file(path);
    if (!current && common::file_present(path)) {
        // What the file holds is unknown (permissions, a disk error): replacing it could throw
        // away every setting, so nothing is written until it reads again.
        std::fprintf(stderr, "tavrix: settings not saved: %s exists but cannot be read\n",
                     path.c_str());
        if (why) *why = unreadable_message(path);
        return false;
    }
    // Keep the last version that parsed; a corrupt file never overwrites a good backup.
    if (current && common::parse_json(*current)) {
        try {
            common::atomic_write(backup_path(), *current);
            std::error_code ec;
            const auto mtime = fs::last_write_time(path, ec);
            // The backup keeps the time of the version it holds, not of the copying; an error here
            // does not stop the save.
            if (!ec) fs::last_write_time(backup_path(), mtime, ec);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrix: settings backup not written: %s\n", e.what());
        }
    }
    try {
        common::atomic_write(path, text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: settings not saved: %s\n", e.what());
        if (why) *why = "Настройките не можаха да се запишат във файла " + path.string() + ".";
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

bool save_config(const Json& config, std::string* why) {
    auto lock = common::lock_file(settings_path());
    return save_unlocked(config, why);
}

bool update_config(const std::function<void(Json&)>& change, std::string* why) {
    auto lock = common::lock_file(settings_path());
    Json config = load_config();
    change(config);
    return save_unlocked(config, why);
}

// Counts UTF-8 characters, not bytes: with limit 2, "Да!" advances end to 2 and then 4, so the
// result is the four bytes of "Да".
std::string setting_text(std::string_view text, std::size_t limit) {
    std::size_t end = 0, count = 0;
    while (end < text.size() && count < limit) {
        ++end;
        // Bytes of the form 10xxxxxx continue the current character, so they are taken along
        // without raising count.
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
            // Text is judged by emptiness alone, so "0" counts as true.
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

}  // namespace tavrix::stores
