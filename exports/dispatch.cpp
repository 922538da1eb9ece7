/*
 * Runs one export from a format key to the JSON answer: the key is looked up in EXPORT_FORMATS, a
 * target path is built from the folder, base name and time of the job, and the matching writer
 * fills it. The whole-run and chosen-rows operations share these steps and differ in the rows, the
 * base name and the notes they pass on. Both run their work inside `answered`, which turns
 * exceptions into error records, so the helpers and writers below may throw freely. The settings
 * and the time come from the job, and no state is kept between calls.
 */
#include "exports/exports_private.h"

#include <cstdio>
#include <set>

namespace tavrix::exports {
namespace {

constexpr std::string_view NO_RUN = "Първо направи преглед или подреждане.";
constexpr std::string_view NO_ROWS = "Няма избрани редове.";
constexpr std::size_t DUPLICATE_NAMES_SHOWN = 5;

Json error_record(std::string_view message) {
    return Json{{"error", std::string(message)}};
}

// The message of a failed export: a writer's own message as it is; anything else (a library or
// the system) with a lead-in, so the page never shows a bare English phrase alone.
std::string failure_text(const std::exception& e) {
    // An ExportError already carries a message fit for the page, so it skips both the log line and
    // the lead-in.
    if (dynamic_cast<const ExportError*>(&e) != nullptr) return e.what();
    std::fprintf(stderr, "tavrix: export failed: %s\n", e.what());
    return std::string("Експортът не успя: ") + e.what();
}

// A pro-forma that is also a duplicate is not counted here, so in an export of chosen rows it is
// named once, in the duplicates note.
std::size_t count_proformas(const std::vector<run::FileResult>& results) {
    std::size_t n = 0;
    for (const auto& r : results) {
        if (!r.is_duplicate && r.fields.doc_type == "proforma") ++n;
    }
    return n;
}

std::string extension_of(const ExportFormat& format, const Json& config) {
    // Only a format with an empty `ext` reads the layout; there a missing, non-text or empty `ext`
    // ends as "csv".
    if (!format.ext.empty()) return std::string(format.ext);
    const Json layout = custom_export_from_config(config);
    const auto it = layout.find("ext");
    std::string ext = it != layout.end() && it->is_string() ? it->get<std::string>() : "";
    return ext.empty() ? "csv" : ext;
}

ExportContext context_of(const ExportJob& job) {
    ExportContext ctx;
    ctx.client = job.client;
    ctx.accounts = accounts::mi_accounts_from_config(job.config);
    ctx.config = job.config;
    ctx.now = job.now;
    // The month comes from the job's whole run, not from the rows handed to the writer, so
    // choosing a few rows cannot move the period.
    if (job.results != nullptr) ctx.main_month = _glaven_mesec(*job.results);
    return ctx;
}

// The answer of a dispatch operation: `body`'s, or the error record of any failure inside it,
// so that nothing is thrown to the bridge.
template <typename Body>
Json answered(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            return error_record(failure_text(e));
        } catch (...) {
            // Building the error text can itself fail; the caller then gets a null Json instead of
            // an {"error"} record.
            return Json();
        }
    } catch (...) {
        return error_record("Експортът не успя.");
    }
}

void add_note(Json& answer, const std::string& note) {
    if (!note.empty()) answer["note"] = note;
}

// The file (or, for the ledgers, the folder) an export of `format` goes to.
fs::path target_of(const ExportFormat& format, std::string_view base, const ExportJob& job) {
    // The ledgers go to a folder, so no extension is worked out for them.
    if (format.key == "nra") return _export_folder(job.folder, base, job.now);
    return _export_path(job.folder, base, extension_of(format, job.config), job.now);
}

// The writer of `format`; the ledgers' own note on what they left out goes to `note`.
Written write_format(const ExportFormat& format, const std::vector<run::FileResult>& results,
                     const fs::path& path, const ExportContext& ctx, std::string& note) {
    // The ledgers are called directly because `_run_writer` has no way to hand back their note.
    if (format.key == "nra") return export_nra(results, path, ctx, &note);
    return _run_writer(format, results, path, ctx);
}

std::string joined(std::string first, const std::string& second) {
    if (!first.empty() && !second.empty()) first += " ";
    return first + second;
}

}  // namespace

const ExportFormat& export_format(std::string_view key) {
    for (const auto& format : EXPORT_FORMATS) {
        if (format.key == key) return format;
    }
    // The fallback is by position: "csv" must stay the first entry of EXPORT_FORMATS.
    return EXPORT_FORMATS[0];
}

Written _run_writer(const ExportFormat& format, const std::vector<run::FileResult>& results,
                    const fs::path& path, const ExportContext& ctx) {
    if (format.key == "csv") return export_accounting_csv(results, path, ctx);
    if (format.key == "excel") return export_excel(results, path, ctx);
    if (format.key == "excel_xls") return export_excel_xls(results, path, ctx);
    if (format.key == "microinvest") {
        return export_microinvest_xml(results, path, ctx.client, ctx.accounts);
    }
    if (format.key == "microinvest_xls") {
        return export_microinvest_xls(results, path, ctx.client, ctx.accounts);
    }
    if (format.key == "algos") {
        return export_algos_xml(results, path, ctx.client, ctx.accounts,
                                algos_from_config(ctx.config), _local_time(ctx.now), ctx.config);
    }
    if (format.key == "custom") {
        return export_custom(results, path, ctx, custom_export_from_config(ctx.config));
    }
    if (format.key == "nra") return export_nra(results, path, ctx);
    // Unknown keys have already become "csv" in `export_format`, so through the dispatch this is
    // reached only by a table entry that has no branch above.
    throw ExportError("Този формат за експорт още не е наличен. Избери CSV или Excel.");
}

// With 2 skipped, no reason and 1 pro-forma the text is "2 документа са пропуснати." followed by a
// space and the pro-forma sentence; with both counts at zero it is empty and `add_note` leaves the
// key out.
std::string _beleg_za_propusnati(std::size_t skipped, std::string_view reason,
                                 std::size_t proformas) {
    std::string note;
    if (skipped != 0) {
        note += std::to_string(skipped) + " документа са пропуснати";
        if (!reason.empty()) note += " — " + std::string(reason);
        note += ".";
    }
    if (proformas != 0) {
        if (!note.empty()) note += " ";
        note += std::to_string(proformas) +
                " проформа(и) не влизат в експорта — проформата не е данъчен документ.";
    }
    return note;
}

std::string _beleg_za_dublikati(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string note = std::to_string(names.size()) + " дубликат(а) не влизат в експорта: ";
    for (std::size_t i = 0; i < names.size() && i < DUPLICATE_NAMES_SHOWN; ++i) {
        if (i != 0) note += ", ";
        note += names[i];
    }
    // Seven names give the first five and " и още 2"; exactly five give no tail.
    if (names.size() > DUPLICATE_NAMES_SHOWN) {
        note += " и още " + std::to_string(names.size() - DUPLICATE_NAMES_SHOWN);
    }
    return note + ".";
}

Json export_as(const ExportJob& job, std::string_view key) {
    return answered([&] {
        // Must come first: the steps below dereference `results` without checking it again.
        if (job.results == nullptr || job.folder.empty()) return error_record(NO_RUN);
        const ExportFormat& format = export_format(key);
        const fs::path path = target_of(format, format.base, job);
        std::string own_note;
        const Written written = write_format(format, *job.results, path, context_of(job), own_note);
        Json answer{{"path", written.path.string()}};
        // `own_note` is filled by the writer call above, so the note can only be put together
        // after it.
        add_note(answer, joined(_beleg_za_propusnati(written.skipped, format.reason,
                                                     count_proformas(*job.results)),
                                own_note));
        return answer;
    });
}

Json export_selected(const ExportJob& job, const Json& paths, std::string_view key) {
    return answered([&] {
        if (job.results == nullptr || job.folder.empty()) return error_record(NO_RUN);
        std::set<std::string> wanted;
        // Anything but a list leaves `wanted` empty and ends in the NO_ROWS error; entries that
        // are not text are passed over.
        if (paths.is_array()) {
            for (const auto& p : paths) {
                if (p.is_string()) wanted.insert(p.get<std::string>());
            }
        }
        std::vector<run::FileResult> chosen;
        for (const auto& r : *job.results) {
            // The match is on the exact path text. Walking the run rather than `paths` keeps run
            // order, and a path listed twice still selects its row once.
            if (wanted.contains(r.src.string())) chosen.push_back(r);
        }
        if (chosen.empty()) return error_record(NO_ROWS);

        const ExportFormat& format = export_format(key);
        const fs::path path = target_of(format, format.base_chosen, job);
        std::string own_note;
        const Written written = write_format(format, chosen, path, context_of(job), own_note);

        // Chosen duplicates are named to the user because they were picked by hand yet do not
        // enter the file; `export_as` adds no such sentence.
        std::vector<std::string> duplicates;
        for (const auto& r : chosen) {
            if (r.is_duplicate) duplicates.push_back(r.src.filename().string());
        }
        // `count` is the writer's own figure, so it can be lower than the number of rows chosen.
        Json answer{{"path", written.path.string()}, {"count", written.written}};
        const std::string note =
            _beleg_za_propusnati(written.skipped, REASON_CHOSEN, count_proformas(chosen));
        add_note(answer, joined(joined(note, own_note), _beleg_za_dublikati(duplicates)));
        return answer;
    });
}

}  // namespace tavrix::exports
