// The VIES lookup: the process-wide names cache with its file, the shared pacing of network calls,
// and the per-batch failure count and switch-off.

#include "common/files.h"
#include "common/http.h"
#include "common/text.h"
#include "common/version.h"
#include "counterparties/counterparties.h"
#include "counterparties/counterparties_private.h"
#include "stores/stores.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace tavrix::counterparties {
namespace {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
    std::string name;
    Json fetched;  // seconds since the epoch, kept in the number form it was read or made in
};

// The names cache and its loaded mark, shared by every caller.
struct ViesCache {
    std::mutex mutex;
    std::map<std::string, CacheEntry> items;
    bool loaded = false;
};

ViesCache& cache() {
    static ViesCache c;
    return c;
}

// Network lookups go through this gate one at a time, so the pause between the end of one
// lookup and the start of the next holds for every batch of the process, not only within one.
struct CallGate {
    std::mutex mutex;
    std::optional<Clock::time_point> last_call;
};

CallGate& gate() {
    static CallGate g;
    return g;
}

double now_epoch_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path cache_path() {
    return common::home_file(VIES_CACHE_FILE);
}

std::optional<std::string> cached_name(const std::string& key) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.items.find(key);
    if (it == c.items.end()) return std::nullopt;
    return it->second.name;
}

void load_unlocked(ViesCache& c) {
    // Marked first, so a missing or damaged file is not tried again in this process.
    c.loaded = true;
    const auto parsed = common::read_json_file(cache_path());
    if (!parsed || !parsed->is_object()) return;
    auto items = parsed->find("items");
    if (items == parsed->end() || !items->is_object()) return;
    const double now = now_epoch_s();
    const double life = static_cast<double>(VIES_CACHE_DAYS) * 86400.0;
    for (const auto& [key, value] : items->items()) {
        if (!value.is_array() || value.size() < 2) continue;
        const Json& name = value[0];
        const Json& fetched = value[1];
        if (!(name.is_string() || name.is_null()) || !fetched.is_number()) continue;
        const std::string text = name.is_string() ? name.get<std::string>() : std::string();
        if (text.empty() || now - fetched.get<double>() >= life) continue;
        c.items[key] = CacheEntry{text, fetched};
    }
}

// Percent-encodes everything but unreserved characters: the national number comes from a
// document and may hold any letter.
std::string url_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

bool is_http_address(std::string_view url) {
    return common::starts_with_ci(url, "http://") || common::starts_with_ci(url, "https://");
}

bool country_known(std::string_view prefix) {
    for (auto c : VIES_COUNTRIES) {
        if (c == prefix) return true;
    }
    return false;
}

// Country and national number of a text that is a VAT number with a known prefix, or nullopt.
std::optional<std::pair<std::string, std::string>> split_vat(std::string_view text) {
    std::u32string kept;
    for (char32_t c : common::to_u32(common::to_upper(text))) {
        if (is_letter_or_digit(c)) kept.push_back(c);
    }
    if (kept.size() < 3) return std::nullopt;
    const std::string country = common::to_utf8(kept.substr(0, 2));
    if (!country_known(country)) return std::nullopt;
    bool digit = false;
    for (size_t i = 2; i < kept.size(); ++i)
        digit = digit || is_decimal_digit(kept[i]);
    if (!digit) return std::nullopt;
    return std::make_pair(country, common::to_utf8(kept.substr(2)));
}

struct KeyParts {
    std::string country;
    std::string number;
};

std::optional<KeyParts> key_parts(std::string_view vat_number, std::string_view eik) {
    KeyParts parts;
    if (auto v = split_vat(vat_number)) {
        parts = {v->first, v->second};
    } else if (auto e = split_vat(eik)) {
        parts = {e->first, e->second};
    } else {
        parts = {"BG", _digits(eik)};
    }
    const size_t min_len = parts.country == "BG" ? 8 : 4;
    if (common::length_cp(parts.number) < min_len) return std::nullopt;
    return parts;
}

enum class Outcome { found, failed };

struct Attempt {
    Outcome outcome = Outcome::failed;
    ViesAnswer answer;
};

// Answers the service gives when it is busy or a member state's register is down arrive as
// HTTP 200 with `isValid` false; they say nothing about the number and must not be shown as
// "not found". Only `VALID`, `INVALID` and `INVALID_INPUT` (a malformed number) are real
// verdicts.
bool busy_answer(const Json& obj) {
    if (auto it = obj.find("actionSucceed");
        it != obj.end() && it->is_boolean() && !it->get<bool>()) {
        return true;
    }
    if (auto it = obj.find("errorWrappers"); it != obj.end() && it->is_array() && !it->empty()) {
        return true;
    }
    if (auto it = obj.find("userError"); it != obj.end() && it->is_string()) {
        const auto& e = it->get_ref<const std::string&>();
        return !(e.empty() || e == "VALID" || e == "INVALID" || e == "INVALID_INPUT");
    }
    return false;
}

Attempt attempt(const std::string& url, double timeout_s) {
    common::HttpRequest req;
    req.url = url;
    req.timeout_s = timeout_s;
    req.connect_timeout_s = timeout_s;
    req.headers = {"Accept: application/json",
                   "User-Agent: Tavrix/" + std::string(common::APP_VERSION)};
    const auto resp = common::http_request(req);
    Attempt a;
    a.answer.note = NOTE_NO_CONNECTION;
    if (!resp.ok()) return a;
    const auto parsed = common::parse_json(resp.body);
    if (!parsed || !parsed->is_object()) return a;
    const Json& obj = *parsed;
    auto valid = obj.find("isValid");
    const bool is_valid = valid != obj.end() && valid->is_boolean() && valid->get<bool>();
    if (!is_valid && busy_answer(obj)) return a;
    a.outcome = Outcome::found;
    if (!is_valid) {
        a.answer = {"", std::string(NOTE_NOT_FOUND)};
        return a;
    }
    auto name_it = obj.find("name");
    const std::string name = name_it != obj.end() && name_it->is_string()
                                 ? common::trim(name_it->get<std::string>())
                                 : "";
    if (name.empty() || name == "---" || name == "-")
        a.answer = {"", std::string(NOTE_NO_NAME)};
    else
        a.answer = {name, ""};
    return a;
}

}  // namespace

void vies_sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void vies_reset(ViesBatch& batch) {
    batch.failure_count = 0;
    batch.switched_off = false;
}

std::string vies_base_url() {
    std::string url;
    if (const char* env = std::getenv(std::string(VIES_URL_ENV).c_str()); env && *env) {
        url = common::trim(env);
    } else {
        url = common::trim(common::json_text(stores::load_config(), VIES_URL_SETTING));
    }
    if (!is_http_address(url)) url = VIES_DEFAULT_BASE_URL;
    return common::strip_trailing_slashes(url);
}

std::string _vies_key(std::string_view vat_number, std::string_view eik) {
    auto parts = key_parts(vat_number, eik);
    return parts ? parts->country + parts->number : std::string();
}

void _vies_cache_load() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.loaded) return;
    try {
        load_unlocked(c);
    } catch (const std::exception& e) {
        // A file that cannot be taken apart counts as empty.
        c.items.clear();
        std::fprintf(stderr, "tavrix: VIES cache not read: %s\n", e.what());
    }
}

void _vies_cache_save() {
    // What the file holds is read first: a save from a process that has looked nothing up yet
    // must keep the names found earlier, not replace them with its empty memory.
    _vies_cache_load();
    try {
        const auto path = cache_path();
        // The file lock is taken before the snapshot: a second saver waits and then writes a
        // snapshot that holds everything the first one wrote.
        auto file_lock = common::lock_file(path);
        Json items = Json::object();
        {
            auto& c = cache();
            std::lock_guard lock(c.mutex);
            for (const auto& [key, entry] : c.items) {
                if (entry.name.empty()) continue;
                items[key] =
                    Json::array({entry.name, entry.fetched.is_number() ? entry.fetched : Json(0)});
            }
        }
        common::atomic_write(path, common::dump_json(Json{{"items", items}}, true));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: VIES cache not saved: %s\n", e.what());
    }
}

void _vies_state_reset() {
    {
        auto& c = cache();
        std::lock_guard lock(c.mutex);
        c.items.clear();
        c.loaded = false;
    }
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    g.last_call.reset();
}

ViesAnswer vies_lookup(ViesBatch& batch, std::string_view vat_number, std::string_view eik,
                       bool cache_only) {
    try {
        const auto parts = key_parts(vat_number, eik);
        if (!parts) return {};
        const std::string key = parts->country + parts->number;
        _vies_cache_load();
        if (auto name = cached_name(key)) return {*name, ""};
        if (cache_only) return {};
        if (batch.switched_off) return {"", std::string(NOTE_SWITCHED_OFF)};
        if (batch.base_url.empty()) batch.base_url = vies_base_url();
        const std::string url = batch.base_url + "/taxation_customs/vies/rest-api/ms/" +
                                url_segment(parts->country) + "/vat/" + url_segment(parts->number);

        auto& g = gate();
        std::unique_lock call_lock(g.mutex);
        // Another batch may have fetched this name while we waited at the gate.
        if (auto name = cached_name(key)) return {*name, ""};
        if (g.last_call) {
            const double since =
                std::chrono::duration<double>(batch.clock.now() - *g.last_call).count();
            if (since < VIES_PACING_S) batch.clock.sleep(VIES_PACING_S - since);
        }
        const bool retry_allowed = batch.failure_count == 0;
        Attempt result = attempt(url, batch.timeout_s);
        if (result.outcome == Outcome::failed && retry_allowed) {
            batch.clock.sleep(VIES_RETRY_PAUSE_S);
            result = attempt(url, batch.timeout_s);
        }
        g.last_call = batch.clock.now();
        call_lock.unlock();

        if (result.outcome == Outcome::failed) {
            batch.failure_count += 1;
            if (batch.failure_count >= VIES_FAIL_LIMIT) batch.switched_off = true;
        } else {
            batch.failure_count = 0;
        }
        if (!result.answer.name.empty()) {
            auto& c = cache();
            std::lock_guard lock(c.mutex);
            c.items[key] = CacheEntry{result.answer.name, Json(now_epoch_s())};
        }
        return result.answer;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: VIES lookup failed: %s\n", e.what());
        return {"", std::string(NOTE_NO_CONNECTION)};
    }
}

ViesAnswer vies_lookup_row(ViesBatch& batch, const invoice::InvoiceFields& rec, bool cache_only) {
    return vies_lookup(batch, _consistent_vat(rec.vat_number, rec.eik), rec.eik, cache_only);
}

}  // namespace tavrix::counterparties
