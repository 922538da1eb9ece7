// Loading a client's chart from the files the user chose, merging it into the stored chart (a
// chart usually arrives one account per file), asking for confirmation when the files do not
// name the client company, and forgetting a chart.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/text.h"

#include <set>

namespace tavrix::accounts {
namespace {

Json chart_loaded(const PendingChart& p) {
    Json errors = Json::array();
    for (const auto& e : p.errors)
        errors.push_back(e);
    return Json{{"count", p.rows.size()},
                {"added", p.added},
                {"kept", p.kept},
                {"files", p.files},
                {"errors", std::move(errors)},
                {"info", chart_info(p.eik)}};
}

ChartAnswer save_and_answer(const PendingChart& p) {
    // A chart that cannot be saved leaves the stored one; `info` then shows what is stored.
    chart_save(p.eik, p.rows, p.source);
    ChartAnswer answer;
    answer.payload = true;
    answer.chart_loaded = chart_loaded(p);
    return answer;
}

ChartAnswer reply(Json record) {
    ChartAnswer answer;
    answer.reply = std::move(record);
    return answer;
}

}  // namespace

ChartAnswer load_chart(std::string_view client_eik, const std::vector<fs::path>& chosen,
                       std::optional<PendingChart>& pending) {
    if (client_eik.empty()) return reply({{"error", MSG_NO_CLIENT}});
    if (chosen.empty()) return reply({{"cancelled", true}});

    std::vector<ChartRow> fresh;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> file_eiks;
    std::vector<std::string> errors;
    for (const auto& path : chosen) {
        const std::string name = path.filename().string();
        ChartParse parsed = chart_parse(path);
        if (!parsed.ok()) {
            errors.push_back(name + ": " + parsed.error);
            continue;
        }
        fresh.insert(fresh.end(), parsed.rows.begin(), parsed.rows.end());
        names.push_back(name);
        if (std::string eik = _chart_file_eik(path); !eik.empty())
            file_eiks.emplace_back(name, std::move(eik));
    }
    if (fresh.empty()) {
        std::string text;
        for (const auto& e : errors)
            text += (text.empty() ? "" : "\n") + e;
        return reply({{"error", text.empty() ? std::string(MSG_NO_ACCOUNTS_IN_FILES) : text}});
    }

    PendingChart merged;
    merged.eik = std::string(client_eik);
    merged.files = static_cast<int>(names.size());
    merged.errors = errors;
    // Within one load the first file and row that carry a number win; across loads the newest
    // file wins, so the stored rows only fill in numbers the new files lack.
    std::set<std::string> numbers;
    for (const auto& r : fresh)
        if (numbers.insert(r.number).second) merged.rows.push_back(r);
    merged.added = static_cast<int>(merged.rows.size());
    const auto stored = chart_get(client_eik);
    if (stored) {
        for (const auto& r : stored->rows)
            if (numbers.insert(r.number).second) merged.rows.push_back(r);
    }
    merged.kept = static_cast<int>(merged.rows.size()) - merged.added;
    for (size_t i = 0; i < names.size(); ++i)
        merged.source += (i ? ", " : "") + names[i];
    if (merged.kept > 0 && stored && !stored->source.empty())
        merged.source = common::substr_cp(merged.source + " + " + stored->source, 0, 400);

    for (const auto& [file, eik] : file_eiks) {
        if (!_eik_same(eik, client_eik)) {
            const Json question = {
                {"eik_mismatch", {{"file", file}, {"file_eik", eik}, {"current", merged.eik}}}};
            pending = std::move(merged);
            return reply(question);
        }
    }
    if (file_eiks.empty()) {
        const Json question = {{"confirm_company", {{"current", merged.eik}}}};
        pending = std::move(merged);
        return reply(question);
    }
    // The pending chart was merged from what was stored before this save; confirming it later
    // would throw away the rows saved now.
    pending.reset();
    return save_and_answer(merged);
}

ChartAnswer chart_confirm_save(std::optional<PendingChart>& pending) {
    if (!pending) return reply({{"error", MSG_NO_PENDING}});
    const PendingChart p = std::move(*pending);
    pending.reset();
    return save_and_answer(p);
}

bool forget_chart(std::string_view client_eik) {
    if (client_eik.empty()) return false;
    return chart_forget(client_eik);
}

}  // namespace tavrix::accounts
