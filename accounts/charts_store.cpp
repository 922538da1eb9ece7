// The client charts store: one file per client company under `.tavrix_charts` in the home folder
// (a chart has hundreds of rows, so it stays out of the settings file), the summary of a client's
// chart that the page shows, the one-time offer to load a chart, and clearing the read cache.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/eik.h"
#include "common/files.h"
#include "common/text.h"
#include "stores/stores.h"

#include <algorithm>
#include <ctime>
#include <system_error>

namespace tavrix::accounts {
namespace {

// Local time to the minute in the form dd.mm.yyyy hh:mm, which chart_save stores as "when". With a
// four-digit year the text is 16 characters, so it fits the buffer with room for the terminator.
std::string now_text() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &local);
    return buf;
}

}  // namespace

fs::path chart_dir() {
    return common::home_file(CHART_DIR);
}

// The empty path stands for "no client" and chart_forget tests for it. The file name takes at most
// nine digits: 1234567890123 and 123456789 both lead to 123456789.json, while a shorter number is
// used whole.
fs::path chart_path(std::string_view eik) {
    const std::string digits = common::digits_of(eik);
    if (digits.empty()) return {};
    // A branch (13 digits) shares its company's chart.
    return chart_dir() / (digits.substr(0, 9) + ".json");
}

// Writes the layout that chart_get reads back: an object whose "rows" are [number, name] pairs.
// "eik" keeps all the digits given, although the file name is cut to nine. An exception on the way
// is logged and becomes false, so callers need no handler.
bool chart_save(std::string_view eik, const std::vector<ChartRow>& rows, std::string_view source) {
    const std::string digits = common::digits_of(eik);
    if (digits.empty()) return false;
    try {
        Json list = Json::array();
        for (const auto& r : rows)
            list.push_back(Json::array({r.number, r.name}));
        const Json file = {{"eik", digits},
                           {"source", std::string(source)},
                           {"when", now_text()},
                           {"rows", std::move(list)}};
        std::error_code ec;
        // A directory that already exists is no error for this call, so it can run before every
        // save, and the error_code form reports failure without throwing.
        fs::create_directories(chart_dir(), ec);
        common::atomic_write(chart_path(digits), common::dump_json(file, /*ensure_ascii=*/false));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: chart not saved: %s\n", e.what());
        return false;
    }
}

// Gives no chart, rather than an error, for a number without digits, an unreadable file, a wrong
// layout or a file with no usable row.
std::optional<ChartIndex> chart_get(std::string_view eik) {
    const std::string digits = common::digits_of(eik);
    if (digits.empty()) return std::nullopt;
    const auto file = common::read_json_file(chart_path(digits));
    if (!file || !file->is_object()) return std::nullopt;
    const auto rows_it = file->find("rows");
    if (rows_it == file->end() || !rows_it->is_array()) return std::nullopt;
    std::vector<ChartRow> rows;
    for (const auto& r : *rows_it) {
        // One entry that is not a pair rejects the whole file, so a damaged chart is not shown as
        // a shorter one. A pair with an empty number is only skipped.
        if (!r.is_array() || r.size() != 2) return std::nullopt;
        ChartRow row{common::trim(common::json_value_text(r[0])),
                     common::trim(common::json_value_text(r[1]))};
        if (!row.number.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) return std::nullopt;
    ChartIndex index = chart_index(rows);
    index.source = _value_text(*file, "source");
    index.when = _value_text(*file, "when");
    // The number asked for, not the one stored in the file: a branch that reads its company's
    // chart gets its own 13 digits back.
    index.eik = digits;
    return index;
}

namespace {

// The set makes the array sorted as text and free of duplicates.
Json json_list(const std::set<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts)
        out.push_back(t);
    return out;
}

// The leaf accounts as [number, name] pairs in chart order.
Json leaves_of(const ChartIndex& chart) {
    Json leaves = Json::array();
    for (const auto& r : chart.rows)
        if (!chart.parents.count(r.number)) leaves.push_back(Json::array({r.number, r.name}));
    return leaves;
}

// The six roots with the most rows; equal counts keep the order of first occurrence.
Json top_roots(const ChartIndex& chart) {
    // A vector searched in order, not a map, because the order of first occurrence has to survive
    // until the sort.
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& r : chart.rows) {
        const std::string root = _acc_root(r.number);
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == root; });
        if (it == counts.end()) {
            counts.emplace_back(root, 1);
        } else {
            ++it->second;
        }
    }
    // Rows with roots 401, 602, 602, 411 give the counts 401:1, 602:2, 411:1 and sort to 602, 401,
    // 411. A plain sort could swap 401 and 411.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Json roots = Json::array();
    for (size_t i = 0; i < counts.size() && i < 6; ++i)
        roots.push_back({{"root", counts[i].first}, {"n", counts[i].second}});
    return roots;
}

// The default accounts that are parents in the chart, where no posting can go.
Json parent_defaults(const ChartIndex& chart, const DefaultAccounts& defaults) {
    // Two defaults that use the same parent account are reported once.
    std::set<std::string> bad;
    for (const auto key : ACCOUNT_KEYS) {
        // DefaultAccounts::member returns null for a key it does not know, so ACCOUNT_KEYS may
        // hold only keys listed there.
        const std::string& acc = *defaults.member(key);
        if (chart_is_parent(chart, acc)) bad.insert(common::trim(acc));
    }
    return json_list(bad);
}

// The roots of the default supplier and customer accounts that the chart lacks.
Json missing_roots(const ChartIndex& chart, const DefaultAccounts& defaults) {
    // Only roots are compared, so a chart with some other account under the same root counts as
    // having it.
    std::set<std::string> row_roots;
    for (const auto& r : chart.rows)
        row_roots.insert(_acc_root(r.number));
    Json missing = Json::array();
    for (const auto* acc : {&defaults.supplier, &defaults.customer}) {
        const std::string root = _acc_root(*acc);
        if (!row_roots.count(root)) missing.push_back(root);
    }
    return missing;
}

}  // namespace

// Without a chart the answer holds "loaded" alone, so readers must check that first. A null config
// means the settings are loaded here; chart_state passes the ones it already holds, so both work
// from the same settings.
Json chart_info(std::string_view eik, const Json* config) {
    const auto chart = chart_get(eik);
    if (!chart) return Json{{"loaded", false}};
    const DefaultAccounts defaults =
        mi_accounts_from_config(config ? *config : stores::load_config());

    // A number that stands in several rows is listed once here, while "count" below is the number
    // of rows.
    std::set<std::string> codes;
    for (const auto& r : chart->rows)
        codes.insert(r.number);
    Json ambiguous = Json::array();
    for (const auto& a : chart->ambiguous)
        ambiguous.push_back(a);
    // The chart's own guesses of the default accounts where they differ from those in force.
    Json guess = Json::object();
    Json guess_names = Json::object();
    for (const auto& [key, number] : chart_guess_accounts(&*chart)) {
        if (*defaults.member(key) == number) continue;
        guess[key] = number;
        // The first row with the guessed number supplies the name; if no row has it, "guess_names"
        // simply lacks that key.
        for (const auto& r : chart->rows) {
            if (r.number == number) {
                guess_names[key] = r.name;
                break;
            }
        }
    }

    return Json{{"loaded", true},
                {"count", chart->rows.size()},
                {"source", chart->source},
                {"when", chart->when},
                {"eik", common::digits_of(eik)},
                {"parents", json_list(chart->parents)},
                {"codes", json_list(codes)},
                {"leaves", leaves_of(*chart)},
                {"ambiguous", std::move(ambiguous)},
                {"roots", top_roots(*chart)},
                {"bad_defaults", parent_defaults(*chart, defaults)},
                {"missing_roots", missing_roots(*chart, defaults)},
                {"guess", std::move(guess)},
                {"guess_names", std::move(guess_names)}};
}

// True only when a file was really deleted; a chart that was not there gives false. A branch
// number deletes the chart it shares with its company.
bool chart_forget(std::string_view eik) {
    const fs::path path = chart_path(eik);
    if (path.empty()) return false;
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

std::string client_number(const std::optional<Json>& page_value, std::string_view host_client,
                          const Json& config) {
    if (page_value) {
        // The page's client field alone counts, so an empty field shows no chart rather than the
        // previous client's.
        const std::string digits = common::digits_of(common::json_value_text(*page_value));
        // A number still being typed, with fewer than nine digits, counts as no client and does
        // not fall through to the sources below.
        return digits.size() >= 9 ? digits : std::string();
    }
    // The host's client comes before the user's own company, and the first text with at least nine
    // digits wins.
    for (const std::string& text : {std::string(host_client), _value_text(config, "my_company")}) {
        const std::string digits = common::digits_of(text);
        if (digits.size() >= 9) return digits;
    }
    return {};
}

// An empty number, which client_number returns when it finds no client, is answered before any
// settings are read and never offers the hint.
Json chart_state(std::string_view client_eik) {
    if (client_eik.empty()) return Json{{"loaded", false}, {"no_company", true}, {"hint", false}};
    const Json config = stores::load_config();
    Json info = chart_info(client_eik, &config);
    bool dismissed = false;
    if (config.is_object()) {
        // Entries are matched by their whole text, so dismissing the hint for a company does not
        // dismiss it for its branch, even though they share a chart.
        const auto it = config.find("chart_hint_off");
        if (it != config.end() && it->is_array())
            for (const auto& e : *it)
                if (common::json_value_text(e) == client_eik) dismissed = true;
    }
    info["hint"] = !info.value("loaded", false) && !dismissed;
    return info;
}

Json chart_hint_dismiss(std::string_view client_eik) {
    if (client_eik.empty() || client_eik.size() > common::MAX_EIK_DIGITS)
        return Json{{"ok", false}};
    const std::string eik(client_eik);
    const bool saved = stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        // The list is rebuilt from the stored one without empty entries; a setting that is absent
        // or not an array starts as an empty list.
        std::vector<std::string> list;
        const auto it = config.find("chart_hint_off");
        if (it != config.end() && it->is_array())
            for (const auto& e : *it)
                if (std::string t = common::json_value_text(e); !t.empty())
                    list.push_back(std::move(t));
        // A repeated dismissal adds nothing and leaves the entry at its old place.
        if (std::find(list.begin(), list.end(), eik) == list.end()) list.push_back(eik);
        // New entries go to the end, so trimming from the front drops the oldest and keeps the one
        // just added.
        if (list.size() > CHART_HINT_MAX)
            list.erase(list.begin(), list.end() - static_cast<long>(CHART_HINT_MAX));
        config["chart_hint_off"] = list;
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    return Json{{"ok", true}};
}

// A cache file that does not exist is a success with "removed" 0.
Json clear_read_cache(const std::function<void()>& clear_memory) {
    Json out = {{"ok", true}, {"removed", 0}, {"bytes", 0}};
    const fs::path path = stores::cache_path();
    {
        // Held so that a run writing the cache at this moment does not race the deletion.
        auto lock = common::lock_file(path);
        std::error_code ec;
        if (fs::exists(path, ec)) {
            // The size has to be taken before the removal; if it cannot be read, "bytes" stays 0
            // and the deletion goes ahead.
            const auto size = fs::file_size(path, ec);
            if (!ec) out["bytes"] = size;
            if (fs::remove(path, ec) && !ec) {
                out["removed"] = 1;
            } else {
                out["ok"] = false;
                // remove can return false without an error code when the file has vanished since
                // the check, hence the fixed text.
                out["error"] = ec ? ec.message() : std::string("файлът не се изтри");
            }
        }
    }
    // Runs after the lock is released and whatever became of the file, so the memory copy is
    // dropped even when the deletion failed.
    if (clear_memory) clear_memory();
    return out;
}

}  // namespace tavrix::accounts
