// VIES checks of documents and of the client company: the cache-only fill of a run, the lookup
// after a hand correction, the client field's check and the check of chosen rows.

#include "common/text.h"
#include "counterparties/counterparties.h"
#include "counterparties/counterparties_private.h"

#include <cstdio>
#include <exception>

namespace tavrix::counterparties {
namespace {

bool has_number(const invoice::InvoiceFields& rec) {
    return !rec.vat_number.empty() || !rec.eik.empty();
}

ViesBatch new_batch(double timeout_s) {
    ViesBatch batch;
    batch.timeout_s = timeout_s;
    vies_reset(batch);
    return batch;
}

}  // namespace

// Fills the records in place through their pointers. A null pointer, a record that already has a
// name or a note, and one with neither number are passed over. A cache miss writes nothing, not
// even a note.
void enrich_official_names(const std::vector<invoice::InvoiceFields*>& rows) {
    ViesBatch batch = new_batch(VIES_TIMEOUT_S);
    for (invoice::InvoiceFields* rec : rows) {
        if (!rec || !rec->official_name.empty() || !rec->vies_note.empty() || !has_number(*rec)) {
            continue;
        }
        const ViesAnswer a = vies_lookup_row(batch, *rec, /*cache_only=*/true);
        if (!a.name.empty()) rec->official_name = a.name;
    }
}

void vies_after_correction(invoice::InvoiceFields& rec, double timeout_s) {
    // Cleared before the number check, so a record whose numbers were both removed does not keep
    // the name or note of its former company.
    rec.official_name.clear();
    rec.vies_note.clear();
    if (!has_number(rec)) return;
    try {
        ViesBatch batch = new_batch(timeout_s);
        const ViesAnswer a = vies_lookup_row(batch, rec, /*cache_only=*/false);
        if (!a.name.empty()) {
            rec.official_name = a.name;
            _vies_cache_save();
        } else {
            rec.vies_note = a.note;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: VIES lookup after correction failed: %s\n", e.what());
    }
}

Json company_lookup(const Json& text, double timeout_s) {
    const std::string typed = text.is_string() ? common::trim(text.get<std::string>()) : "";
    const std::string digits = text.is_string() ? _digits(typed) : _digits(text);
    if (digits.size() < 9) return Json{{"eik", ""}, {"name", ""}, {"note", ""}};
    ViesBatch batch = new_batch(timeout_s);
    // Digits "123456789" are looked up as "BG123456789", with the bare digits passed alongside.
    // Fewer than nine digits never get this far.
    const ViesAnswer a = vies_lookup(batch, "BG" + digits, digits, /*cache_only=*/false);
    if (!a.name.empty()) {
        remember_company(Json(digits), Json(a.name));
        _vies_cache_save();
    }
    Json answer = {{"eik", digits}, {"name", a.name}, {"note", a.note}};
    // The key is present only when the check fails; the lookup above has run either way.
    if (common::eik_check_fails(digits)) answer["eik_bad"] = true;
    return answer;
}

int _vies_for(const std::vector<ViesRow>& rows, const std::set<std::string>& paths, bool force,
              double timeout_s) {
    ViesBatch batch = new_batch(timeout_s);
    int counter = 0;
    for (const ViesRow& row : rows) {
        invoice::InvoiceFields* rec = row.fields;
        if (!rec || !paths.contains(row.src) || !has_number(*rec)) continue;
        // Without force a row that has only a note is tried again; a name is what exempts it.
        if (!force && !rec->official_name.empty()) continue;
        // Under force the old name goes before the lookup, so if that throws, the row is left with
        // neither name nor note and is not counted.
        rec->official_name.clear();
        rec->vies_note.clear();
        try {
            const ViesAnswer a = vies_lookup_row(batch, *rec, /*cache_only=*/false);
            if (!a.name.empty())
                rec->official_name = a.name;
            else
                rec->vies_note = a.note;
            // Counts lookups that returned, whether with a name or just a note.
            ++counter;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrix: VIES lookup of a row failed: %s\n", e.what());
        }
    }
    _vies_cache_save();
    // Runs over all the rows, not just the chosen paths, so a row outside them can also gain a
    // name from the cache. Such rows do not add to the counter.
    _vies_fill_from_cache(rows);
    return counter;
}

// Unlike enrich_official_names, this also tries rows that carry a note: a hit replaces the note
// with the name, a miss leaves it standing.
void _vies_fill_from_cache(const std::vector<ViesRow>& rows) {
    ViesBatch batch = new_batch(VIES_TIMEOUT_S);
    for (const ViesRow& row : rows) {
        invoice::InvoiceFields* rec = row.fields;
        if (!rec || !rec->official_name.empty() || !has_number(*rec)) continue;
        try {
            const ViesAnswer a = vies_lookup_row(batch, *rec, /*cache_only=*/true);
            if (!a.name.empty()) {
                rec->official_name = a.name;
                rec->vies_note.clear();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrix: VIES cache fill of a row failed: %s\n", e.what());
        }
    }
}

Json vies_selected(const std::optional<std::vector<ViesRow>>& rows, const Json& paths,
                   const std::function<Json()>& payload, double timeout_s) {
    if (!rows) return payload();
    std::set<std::string> chosen;
    // Anything but an array leaves the set empty: no row is looked up and vies_done is 0, though
    // the cache fill still runs.
    if (paths.is_array()) {
        for (const auto& p : paths) {
            if (p.is_string()) chosen.insert(p.get<std::string>());
        }
    }
    const int done = _vies_for(*rows, chosen, /*force=*/false, timeout_s);
    // Called after the lookups, so an answer built from the records can show the new names and
    // notes.
    Json answer = payload();
    if (answer.is_object()) answer["vies_done"] = done;
    return answer;
}

}  // namespace tavrix::counterparties
