// Re-reading chosen rows through the extraction service, and the VIES check of chosen rows.

#include "common/text.h"
#include "review/review.h"
#include "run/run.h"
#include "stores/stores.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;

// Chosen rows of the current run are read again in parallel or checked in VIES, and either way the
// answer is a fresh payload. A re-read replaces a row's fields, review flags, folder and name in
// memory, while its effect on the read cache is only collected per row. Once every thread has
// joined, the collected changes are merged in run order and written in one update, then VIES runs
// on the new fields. Worker threads hold pointers into the report's results, so that list must not
// be resized or replaced meanwhile.
std::set<std::string> path_set(const Json& paths) {
    std::set<std::string> out;
    if (paths.is_array()) {
        for (const auto& p : paths)
            if (p.is_string()) out.insert(p.get<std::string>());
    }
    return out;
}

// Re-reads one row in place. False when the file is gone or reading failed beyond a note.
bool reread_row(run::FileResult& row, run::ExtractionService& service, const Json& cache,
                const Json& overrides, std::string_view name_template, std::string_view sort_order,
                std::string_view client, std::set<std::string>& removed,
                std::vector<std::pair<std::string, Json>>& added) {
    std::error_code ec;
    if (!fs::is_regular_file(row.src, ec)) return false;
    const std::optional<std::string> hash = stores::_file_hash(row.src);
    if (hash && cache.is_object() && cache.contains(*hash)) removed.insert(*hash);
    run::forget_extract_cache(row.src);

    run::ReadResult read;
    try {
        read = run::analyze(row.src, service);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: re-reading failed: %s\n", e.what());
        return false;
    }

    const Json* correction = nullptr;
    if (hash && overrides.is_object()) {
        if (const auto it = overrides.find(*hash); it != overrides.end()) correction = &*it;
    }
    run::settle_reading(row, std::move(read), correction, client);

    // A duplicate keeps its flag (the other rows are not compared again) but its folder becomes
    // the sort folder, as the row's name is now made from the new reading.
    try {
        std::string folder = run::target_folder(row.fields, sort_order);
        std::string name = run::build_name(row.fields, name_template,
                                           common::to_lower(row.src.extension().string()));
        row.target_folder = std::move(folder);
        row.new_name = std::move(name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: new name after re-reading failed: %s\n", e.what());
    }

    // The read cache holds the record with the correction applied.
    if (hash && run::worth_caching(row.fields)) {
        removed.erase(*hash);
        added.emplace_back(*hash, invoice::fields_to_json(row.fields));
    }
    return true;
}

}  // namespace

// The pointers hold only until the report's results are resized or replaced.
std::vector<counterparties::ViesRow> vies_rows(RunState& state) {
    std::vector<counterparties::ViesRow> rows;
    if (!state.report) return rows;
    rows.reserve(state.report->results.size());
    for (auto& r : state.report->results)
        rows.push_back({r.src.string(), &r.fields});
    return rows;
}

Json vies_selected_rows(RunState& state, const Json& paths) {
    try {
        // Left empty without a run, which differs from a run that has no rows.
        std::optional<std::vector<counterparties::ViesRow>> rows;
        if (state.report) rows = vies_rows(state);
        return counterparties::vies_selected(
            rows, paths, [&] { return payload(state); }, state.vies_timeout_s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: VIES check of rows failed: %s\n", e.what());
        return payload(state);
    }
}

Json reread_selected(RunState& state, const Json& paths, run::ExtractionService& service) {
    if (!state.report) return payload(state);
    int reread = 0, failed = 0;
    try {
        const std::string name_template = state.name_template.empty()
                                              ? std::string(run::TEMPLATES[0].value)
                                              : state.name_template;
        const std::string sort_order = state.sort_order.empty() ? "month" : state.sort_order;
        const std::set<std::string> chosen = path_set(paths);
        const Json cache = stores::_load_cache();
        const Json overrides = stores::_load_overrides();
        std::set<std::string> removed;
        std::vector<std::pair<std::string, Json>> added;

        // The chosen rows are read several at once, each into its own outcome; the outcomes are
        // then taken in run order, so the read cache changes as if read one after the other.
        struct Outcome {
            bool ok = false;
            std::set<std::string> removed;
            std::vector<std::pair<std::string, Json>> added;
        };
        std::vector<run::FileResult*> rows;
        for (auto& row : state.report->results) {
            if (chosen.contains(row.src.string())) rows.push_back(&row);
        }
        std::vector<Outcome> outcomes(rows.size());
        const std::size_t parallel =
            state.parallel_reads != 0 ? state.parallel_reads
                                      : run::parallel_reads_setting(stores::load_config(), service);
        run::BusyBackoff gentle(service, parallel, state.busy_wait);
        run::run_in_parallel(rows.size(), parallel, [&](std::size_t i) {
            Outcome& out = outcomes[i];
            try {
                out.ok = reread_row(*rows[i], gentle, cache, overrides, name_template, sort_order,
                                    state.my, out.removed, out.added);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tavrix: re-reading a row failed: %s\n", e.what());
            }
        });
        for (auto& out : outcomes) {
            out.ok ? ++reread : ++failed;
            for (const auto& h : out.removed)
                removed.insert(h);
            for (auto& entry : out.added) {
                removed.erase(entry.first);
                added.push_back(std::move(entry));
            }
        }

        if (!removed.empty() || !added.empty()) {
            // Merged into the file as it is now, so entries a run added meanwhile survive.
            stores::update_cache([&](Json& current) {
                if (!current.is_object()) current = Json::object();
                for (const auto& h : removed)
                    current.erase(h);
                for (auto& [h, obj] : added)
                    current[h] = obj;
            });
        }

        const bool vies = state.has_run_settings ? state.vies : true;
        if (vies && reread > 0) {
            counterparties::_vies_for(vies_rows(state), chosen, /*force=*/true,
                                      state.vies_timeout_s);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: re-reading failed: %s\n", e.what());
    }
    Json out = payload(state);
    out["reread"] = reread;
    out["reread_err"] = failed;
    return out;
}

}  // namespace tavrix::review
