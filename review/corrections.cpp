// Row corrections: each one changes a row of the current run and is stored under the document's
// content hash, or is rolled back when it cannot be stored.

#include "accounts/accounts.h"
#include "common/amount.h"
#include "common/decimal.h"
#include "common/eik.h"
#include "common/text.h"
#include "review/review.h"
#include "review/review_private.h"
#include "stores/stores.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

namespace tavrix::review {
namespace {

// The rows a correction of `row` can have changed: the row itself and, when the correction is
// learned by the account memory, every row that names the same counterparty, whose empty
// accounts the payload fills from that memory.
std::set<std::string> changed_rows(const RunState& state, const run::FileResult& row,
                                   bool learned) {
    // The row's own path is in the set from the start, so the page gets the corrected row back
    // even when no other row is affected.
    std::set<std::string> out{row.src.string()};
    if (!learned || !state.report) return out;
    const invoice::InvoiceFields& f = row.fields;
    // The counterparty is the side that is not the client: the recipient of a sale, otherwise the
    // issuer. The choice matches the one in _remember_account, so the rows found here are those
    // its new entry can reach.
    const bool sale = counterparties::classify_direction(f, state.my) == invoice::DIR_SALE;
    const std::string party = counterparties::_digits(sale ? f.recipient_eik : f.eik);
    // An empty number must stop here: it would equal the empty number of every row that lacks one
    // and pull unrelated rows into the answer.
    if (party.empty()) return out;
    // Both parties of each row are compared, whatever the row's own direction, so the set may hold
    // rows that did not change. An extra row is merely sent again, while a left-out one would stay
    // stale on the page.
    for (const auto& r : state.report->results) {
        if (counterparties::_digits(r.fields.eik) == party ||
            counterparties::_digits(r.fields.recipient_eik) == party)
            out.insert(r.src.string());
    }
    return out;
}

// The payload after a correction of `row`, with every row or only those it can have changed:
// with `greshka` when it was rolled back, otherwise with the extra key when one is given.
Json answer(RunState& state, const run::FileResult& row, Rows rows, bool learned,
            const std::string& failure, const char* extra_key = nullptr,
            const Json& extra = Json()) {
    // Both forms fill accounts and add up sums over all rows; the choice only limits which rows
    // are sent. A partial answer therefore still carries the totals of the whole run.
    Json out = rows == Rows::changed ? payload_of(state, changed_rows(state, row, learned))
                                     : payload(state);
    if (!failure.empty()) out["greshka"] = failure;
    if (extra_key && failure.empty()) out[extra_key] = extra;
    return out;
}

std::string text_or_empty(const Json& value) {
    // Row paths and field names must be real strings; a number gives empty text here, whereas
    // _arg_text turns a number into text for the values themselves.
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The fields the page corrects by choosing from a list (`set_field`) and those it corrects by
// typing (`set_text`); the page names each by its row key.
constexpr std::string invoice::InvoiceFields::*CHOSEN_FIELDS[] = {
    &invoice::InvoiceFields::dir_override, &invoice::InvoiceFields::payment,
    &invoice::InvoiceFields::doc_type, &invoice::InvoiceFields::currency};
constexpr std::string invoice::InvoiceFields::*TYPED_FIELDS[] = {
    &invoice::InvoiceFields::supplier,       &invoice::InvoiceFields::eik,
    &invoice::InvoiceFields::invoice_number, &invoice::InvoiceFields::date,
    &invoice::InvoiceFields::account,        &invoice::InvoiceFields::counter_account};

// The field the page names `name` when it is one of `fields`; null otherwise.
template <std::size_t N>
const invoice::FieldSpec* page_field(std::string_view name,
                                     std::string invoice::InvoiceFields::*const (&fields)[N]) {
    // Knowing the row key is not enough: the field must also be in the caller's list. The account,
    // for example, is a known text field but gives null for set_field, because only TYPED_FIELDS
    // holds it.
    const invoice::FieldSpec* spec = invoice::field_by_row_key(name);
    if (spec == nullptr) return nullptr;
    for (auto member : fields) {
        if (spec->text == member) return spec;
    }
    return nullptr;
}

// Any failure inside a correction is a failed correction, never an exception to the caller.
template <typename F>
Json guarded(RunState& state, const char* what, F&& body) {
    // After a failure the reason goes to stderr and the page gets the current rows instead. If
    // drawing those throws as well, the answer is a null Json, so callers must accept null.
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrix: %s failed\n", what);
    }
    try {
        return payload(state);
    } catch (...) {
        return Json();
    }
}

}  // namespace

// Reads an amount as the page sends it, a JSON number or typed text. "1 234,50" loses its space,
// becomes "1234.50" and gives 1234.5. The sign is dropped at the end, so "-12,30" gives 12.3;
// row_json passes stored amounts through invoice::signed_amount when they are shown.
std::optional<double> _parse_amount(const Json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        std::string text;
        // The text is walked by code point, not by byte, so that the typographic minus and the
        // narrow spaces, which take several bytes in UTF-8, can each be compared as one character.
        for (char32_t cp : common::to_u32(value.get<std::string>())) {
            if (cp == U',') {
                text.push_back('.');
            } else if (cp == U'\u2212') {
                text.push_back('-');  // the typographic minus sign
            } else if (!common::is_space(cp) && cp != U'\u00a0' && cp != U'\u202f') {
                // This check must come before the cast, which keeps only the low byte: the
                // Cyrillic letter U+0431 would turn into 0x31, the digit 1, and alter the amount.
                if (cp > 0x7f) return std::nullopt;
                text.push_back(static_cast<char>(cp));
            }
        }
        // Text made up only of spaces is no amount, which differs from a typed 0: the callers
        // leave the row alone instead of setting it to zero.
        if (text.empty()) return std::nullopt;
        const auto read = common::read_decimal(text);
        if (!read) return std::nullopt;
        number = *read;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return std::fabs(common::round2(number));
}

// The pointer leads into the report's own list, so it holds only until rows are removed or sorted
// or the report is replaced. Callers use it within a single correction.
run::FileResult* find_row(RunState& state, std::string_view src) {
    if (!state.report) return nullptr;
    for (auto& r : state.report->results) {
        if (r.src.string() == src) return &r;
    }
    return nullptr;
}

// Merges `keys` into the record stored for the file's content. A record with base 100 and vat 20
// that receives an account keeps both amounts and gains the account, so successive corrections of
// one document add up. Keys that are not an object only mark the document as reviewed.
Json _mark_reviewed(const run::FileResult& row, const Json& keys) {
    try {
        const auto hash = stores::_file_hash(row.src);
        // The hash is the key of the record, so without one there is nowhere to store the
        // correction; the caller sees a failure and rolls back.
        if (!hash) return Json{{"ok", false}};
        std::string why;
        const bool stored = stores::update_overrides(
            [&](Json& overrides) {
                // A store whose content is not an object starts again as an empty one, since the
                // lookup and the assignment by hash below need an object.
                if (!overrides.is_object()) overrides = Json::object();
                Json record = Json::object();
                if (const auto it = overrides.find(*hash); it != overrides.end() && it->is_object())
                    record = *it;
                if (keys.is_object()) {
                    // Null values are written too. That is how set_amount and set_vat replace a
                    // rate or tax left by an earlier correction that no longer applies.
                    for (const auto& [key, value] : keys.items())
                        record[key] = value;
                }
                record["reviewed"] = true;
                overrides[*hash] = std::move(record);
            },
            &why);
        Json out = {{"ok", stored}};
        if (!stored && !why.empty()) out["why"] = why;
        return out;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: correction not stored: %s\n", e.what());
        return Json{{"ok", false}};
    }
}

// Applies `change` to the row, then stores `keys`; an empty result means both succeeded, otherwise
// it is the message for the page. Callers pass the same correction twice, as a change in memory
// and as stored keys, and the two must agree.
std::string _promeni(run::FileResult& row, const std::function<void(run::FileResult&)>& change,
                     const Json& keys) {
    // Only what is copied here is put back after a failure. A change that touches another member
    // of the row needs a copy of that member as well.
    const invoice::InvoiceFields before = row.fields;
    const bool needs_review = row.needs_review;
    const bool reviewed = row.reviewed;
    const bool account_filled = row.account_filled;
    const bool counter_filled = row.counter_filled;
    bool stored = false;
    std::string why;
    try {
        change(row);
        const Json marked = _mark_reviewed(row, keys);
        stored = marked.value("ok", false);
        why = marked.value("why", "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: correction failed: %s\n", e.what());
    }
    if (stored) {
        // The review flags move only once the correction is stored, so a row never shows as
        // reviewed on the strength of a change that was rolled back.
        row.needs_review = false;
        row.reviewed = true;
        return {};
    }
    row.fields = before;
    row.needs_review = needs_review;
    row.reviewed = reviewed;
    row.account_filled = account_filled;
    row.counter_filled = counter_filled;
    if (!why.empty()) return std::string(NEUSPEH_PREFIX) + why;
    return std::string(NEUSPEH);
}

// Files the account under the counterparty's number, together with the direction and the client.
// For a sale that is the recipient; for any other direction it is the issuer, under its official
// name when there is one and its supplier name otherwise. A row without that number teaches
// nothing.
void _remember_account(const RunState& state, const run::FileResult& row, std::string_view account,
                       bool counter) {
    const invoice::InvoiceFields& f = row.fields;
    const std::string dir = counterparties::classify_direction(f, state.my);
    const bool sale = dir == invoice::DIR_SALE;
    const std::string& eik = sale ? f.recipient_eik : f.eik;
    if (common::trim(eik).empty()) return;
    const std::string& name =
        sale ? f.recipient : (f.official_name.empty() ? f.supplier : f.official_name);
    if (counter) {
        accounts::counter_memory_set(eik, dir, account, name, state.my);
    } else {
        accounts::acc_memory_set(eik, dir, account, name, state.my);
    }
}

Json set_field(RunState& state, const Json& src, const Json& field, const Json& value, Rows rows) {
    return guarded(state, "set_field", [&] {
        run::FileResult* row = find_row(state, text_or_empty(src));
        const invoice::FieldSpec* spec = page_field(text_or_empty(field), CHOSEN_FIELDS);
        // An unknown row or field changes nothing, and the answer is the full payload even when
        // only changed rows were asked for.
        if (!row || !spec) return payload(state);
        const std::string text = _arg_text(value);
        const auto member = spec->text;
        // The table shows an invoice in the euro for an empty choice, while the store keeps the
        // empty text so that the next run keeps the type and the currency as read.
        std::string shown = text;
        if (text.empty() && member == &invoice::InvoiceFields::doc_type) shown = "invoice";
        if (text.empty() && member == &invoice::InvoiceFields::currency) shown = "EUR";
        const auto change = [&](run::FileResult& r) { r.fields.*member = shown; };
        const Json keys{{std::string(spec->correction_key), text}};
        // The correction runs while the arguments are evaluated, before the body of `answer`, so
        // the payload is drawn from the row as corrected or as rolled back.
        return answer(state, *row, rows, false, _promeni(*row, change, keys));
    });
}

Json set_text(RunState& state, const Json& src, const Json& field, const Json& value, Rows rows) {
    return guarded(state, "set_text", [&] {
        run::FileResult* row = find_row(state, text_or_empty(src));
        const invoice::FieldSpec* spec = page_field(text_or_empty(field), TYPED_FIELDS);
        if (!row || !spec) return payload(state);
        const std::string text = common::trim(_arg_text(value));
        const auto member = spec->text;
        const bool counter = member == &invoice::InvoiceFields::counter_account;
        const bool learned = counter || member == &invoice::InvoiceFields::account;
        // The branches assign different lambdas, hence std::function. They capture locals by
        // reference, which holds because _promeni calls the change before this function returns.
        std::function<void(run::FileResult&)> change;
        if (spec->names_issuer) {
            change = [&](run::FileResult& r) {
                r.fields.*member = text;
                // The name VIES gave belonged to the old value: ask again for the new one.
                counterparties::vies_after_correction(r.fields, state.vies_timeout_s);
            };
        } else if (learned) {
            // Clearing the filled flag marks the account as the user's own, so
            // clear_filled_accounts keeps it when the client changes. If the typed text is empty,
            // the payload may fill the account again and set the flag anew.
            change = [&](run::FileResult& r) {
                r.fields.*member = text;
                (counter ? r.counter_filled : r.account_filled) = false;
                _remember_account(state, r, text, counter);
            };
        } else {
            change = [&](run::FileResult& r) { r.fields.*member = text; };
        }
        const Json keys{{std::string(spec->correction_key), text}};
        return answer(state, *row, rows, learned, _promeni(*row, change, keys));
    });
}

// Sets the base and works out the rest. At a rate of 0.2, a base of 100 gives 20 VAT and a total
// of 120. On a mixed-rate document with 7.50 VAT, the same base gives 107.50 and the tax stays.
Json set_amount(RunState& state, const Json& src, const Json& value, Rows rows) {
    return guarded(state, "set_amount", [&] {
        run::FileResult* row = find_row(state, text_or_empty(src));
        const auto base = _parse_amount(value);
        if (!row || !base) return payload(state);
        const bool mixed = invoice::smesena_stavka(row->fields);
        Json keys;
        std::function<void(run::FileResult&)> change;
        if (mixed) {
            // Part of the sum carries no VAT, so no rate can derive the tax from the base: the
            // tax stays as the document states it.
            const double vat = common::round2(std::fabs(row->fields.vat.value_or(0.0)));
            // `vat` is captured by value because it lives only in this block, while the change
            // runs later, inside _promeni. `base` belongs to the enclosing scope and can be
            // captured by reference.
            change = [&, vat](run::FileResult& r) {
                r.fields.vat = vat;
                r.fields.amount_total = common::round2(*base + vat);
            };
            keys = Json{{"base", *base}, {"vat", vat}, {"rate", nullptr}};
        } else {
            const double rate = invoice::stavka_na_dokumenta(row->fields);
            const double vat = common::round2(*base * rate);
            change = [&, vat](run::FileResult& r) {
                r.fields.vat = vat;
                r.fields.amount_total = common::round2(*base + vat);
            };
            // The rate is stored and the tax left null, the reverse of the mixed case, where the
            // tax is stored and the rate is null.
            keys = Json{{"base", *base}, {"vat", nullptr}, {"rate", rate}};
        }
        const std::string failure = _promeni(*row, change, keys);
        if (mixed)
            return answer(state, *row, rows, false, failure, "beleg", std::string(BELEG_SMESEN));
        return answer(state, *row, rows, false, failure);
    });
}

// Corrects the tax while the base stays fixed, so the total moves with it: a total of 120 with 20
// VAT has a base of 100, and a new VAT of 9 makes the total 109.
Json set_vat(RunState& state, const Json& src, const Json& value, Rows rows) {
    return guarded(state, "set_vat", [&] {
        run::FileResult* row = find_row(state, text_or_empty(src));
        const auto vat = _parse_amount(value);
        if (!row || !vat) return payload(state);
        const auto& total = row->fields.amount_total;
        const auto& old_vat = row->fields.vat;
        // The base is worked out before the change, which overwrites both fields it comes from. A
        // total without a known VAT counts wholly as base.
        double base = 0;
        if (total && old_vat) {
            base = common::round2(std::fabs(*total) - std::fabs(*old_vat));
        } else if (total) {
            base = common::round2(std::fabs(*total));
        }
        const auto change = [&](run::FileResult& r) {
            r.fields.vat = *vat;
            r.fields.amount_total = common::round2(base + *vat);
        };
        const Json keys{{"base", base}, {"vat", *vat}, {"rate", nullptr}};
        return answer(state, *row, rows, false, _promeni(*row, change, keys));
    });
}

// Gives one account to many rows. Each row is its own correction, stored or rolled back alone, so
// one failure neither stops the others nor undoes them. Repeated paths count once, and paths not
// in the run are ignored.
Json set_account_many(RunState& state, const Json& srcs, const Json& value) {
    return guarded(state, "set_account_many", [&] {
        if (!state.report) return payload(state);
        std::set<std::string> chosen;
        if (srcs.is_array()) {
            for (const auto& s : srcs)
                if (s.is_string()) chosen.insert(s.get<std::string>());
        }
        const std::string text = common::trim(_arg_text(value));
        int stored = 0, failed = 0;
        for (auto& row : state.report->results) {
            if (!chosen.contains(row.src.string())) continue;
            const auto change = [&](run::FileResult& r) {
                r.fields.account = text;
                r.account_filled = false;
                _remember_account(state, r, text, false);
            };
            if (_promeni(row, change, Json{{"account", text}}).empty()) {
                ++stored;
            } else {
                ++failed;
            }
        }
        // Drawn once after the loop and with every row, since the accounts just learned may fill
        // empty ones in rows that were not chosen.
        Json out = payload(state);
        out["changed"] = stored;
        if (failed > 0) {
            // With five chosen rows of which two fail, `changed` is 3 and the message speaks of 2
            // out of 5.
            out["greshka"] = std::to_string(failed) + " от " + std::to_string(failed + stored) +
                             " реда: " + std::string(NEUSPEH);
        }
        return out;
    });
}

// Takes the row out of the current table only; the document's file and its stored corrections are
// not touched. The sums in the answer no longer include the row.
Json remove_row(RunState& state, const Json& src) {
    return guarded(state, "remove_row", [&] {
        if (state.report && src.is_string()) {
            const std::string& text = src.get_ref<const std::string&>();
            std::erase_if(state.report->results,
                          [&](const run::FileResult& r) { return r.src.string() == text; });
        }
        return payload(state);
    });
}

Json clear_table(RunState& state) {
    // Only the report goes; the client, the folder and the run settings stay in the state.
    state.report.reset();
    return Json{{"ok", true}};
}

Json set_my(RunState& state, const Json& client) {
    // The return type is spelled out because the branches return nullptr and Json, from which no
    // common type could be deduced.
    return guarded(state, "set_my", [&]() -> Json {
        const std::string digits = counterparties::_digits(client);
        // Null is the answer to a number of unfit length, but also to an accepted client when
        // there is no run to redraw, so null alone does not mean the client was refused.
        if (digits.size() < 9 || digits.size() > common::MAX_EIK_DIGITS) return nullptr;
        // The client must be set before the payload is drawn, because the accounts cleared below
        // are filled again from the memory and chart of whichever client the state names.
        state.my = digits;
        _store_client(digits);
        if (!state.report) return nullptr;
        // Memory and chart are the new client's: what the old one filled in goes.
        clear_filled_accounts(state);
        return payload(state);
    });
}

}  // namespace tavrix::review
