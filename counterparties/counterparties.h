// Counterparties: who stands on each side of a document, and what the EU's VAT register says
// about them.
//
// Three layers live here. The pure rules decide the direction of a document (sale or purchase)
// from the client company's number, compare two writings of a company name across Cyrillic and
// Latin, drop a VAT number that belongs to the other party and check an EIK's check digit. The
// company book keeps the client companies the user has worked for in the settings file. The VIES
// lookup asks the European Commission's register for a VAT number's registered name, paces its
// calls, retries once, gives up on a dead service after three failed lookups in a row, and keeps
// the names it found for 30 days in `.tavrix_vies_cache.json` in the home folder.
//
// The names cache, its file and the pacing clock are shared by the whole process (behind one
// mutex); the failure count and the switch-off belong to a `ViesBatch` owned by its caller, so
// two batches running at once never switch each other off. Network lookups are serialised
// process-wide, which keeps the pause between calls true for every caller. Nothing here throws
// to its caller: failures come back as notes, `ok` false or empty results.
#pragma once

#include "common/eik.h"
#include "common/json.h"
#include "invoice/invoice.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::counterparties {

using common::Json;

// ---------------------------------------------------------------------------------------------
// Digits, EIK check digit, name matching, VAT consistency and direction (pure).

// The decimal digits of the text, in order. "BG 123 456 789" gives "123456789".
// Digits of other scripts (Arabic-Indic, full-width) come out as ASCII digits.
std::string _digits(std::string_view text);
// The same for any JSON value: texts as they are, numbers by their text form, null and other
// kinds give empty text.
std::string _digits(const Json& value);
inline std::string _digits(const std::string& text) {
    return _digits(std::string_view(text));
}
inline std::string _digits(const char* text) {
    return _digits(std::string_view(text));
}

// The EIK check digits (common/eik.h), offered here with the other rules on company numbers.
using common::eik_valid;

// Legal-form tokens that name normalisation removes, in the order they are removed.
inline constexpr std::string_view LEGAL_FORMS[] = {"еоод", "оод", "еад", "ад", "ет", "дззд",
                                                   "eood", "ood", "ead", "ad", "ltd"};

// True when the two names may well be one company: one normalised name contains the other, or
// the transliterated forms (with repeated letters squeezed) do, or every word of one agrees with
// a word of the other through the usual English spellings (Bulgaria, Lukoil, Econt, Express), in
// any order. A name without letters or digits matches anything; one that is only a legal form,
// or a single letter, matches no company name.
bool names_match(std::string_view a, std::string_view b);

// The VAT number unchanged, or empty when its digits and the EIK's digits are both present,
// differ and neither contains the other (the number belongs to another company).
std::string _consistent_vat(std::string_view vat_number, std::string_view eik);
// The issuer's VAT number for exports: the consistent VAT number as read, else "BG" and the EIK
// when VIES confirmed the company (an official name is present), else empty.
std::string _supplier_vatno(const invoice::InvoiceFields& rec);
// True when the party is the client company: by number when the client text has 9 or more
// digits (equal, or one begins with the other), else by case-insensitive substring of the name.
bool _party_match(std::string_view client, std::string_view party_name, std::string_view party_eik,
                  std::string_view extra = {});
// "приходна" when the client issued the document, "разходна" when it received it (or when a
// known issuer names nobody recognisable and it is not a pro-forma), empty when undecided. A
// manual direction in `dir_override` wins.
std::string classify_direction(const invoice::InvoiceFields& rec, std::string_view client);

// ---------------------------------------------------------------------------------------------
// Company book (settings keys `company_book` and the older `companies`).

inline constexpr size_t COMPANY_BOOK_LIMIT = 30;

// The merged book of a settings record: `company_book` entries first, then numbers of
// `companies` not already listed (without names), each {"eik", "name"}, at most 30. Elements
// that are not objects or have fewer than 9 digits are skipped.
Json _company_book(const Json& settings);

// Puts {digits, trimmed name} at the front of the stored book. Answers {"ok": false} for fewer
// than 9 digits (nothing changes), {"ok": true, "book": stored list} after saving, and
// {"ok": false, "error": message} when the settings file could not be written.
Json remember_company(const Json& eik, const Json& name);
// Removes every stored entry with these digits. Answers like `remember_company`.
Json forget_company(const Json& eik);

// ---------------------------------------------------------------------------------------------
// VIES lookup and cache.

inline constexpr std::string_view VIES_CACHE_FILE = ".tavrix_vies_cache.json";
inline constexpr int VIES_CACHE_DAYS = 30;
inline constexpr int VIES_FAIL_LIMIT = 3;
inline constexpr double VIES_TIMEOUT_S = 6.0;
inline constexpr double VIES_PACING_S = 0.15;
inline constexpr double VIES_RETRY_PAUSE_S = 1.2;
inline constexpr std::string_view VIES_DEFAULT_BASE_URL = "https://ec.europa.eu";
inline constexpr std::string_view VIES_URL_ENV = "VTL_VIES_URL";
inline constexpr std::string_view VIES_URL_SETTING = "vies_base_url";

inline constexpr std::string_view VIES_COUNTRIES[] = {
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL", "ES", "FI", "FR", "HR", "HU",
    "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK", "XI"};

inline constexpr std::string_view NOTE_NO_NAME = "регистрирана (без име)";
inline constexpr std::string_view NOTE_NOT_FOUND = "не е намерена";
inline constexpr std::string_view NOTE_NO_CONNECTION = "няма връзка";
inline constexpr std::string_view NOTE_SWITCHED_OFF = "VIES не отговаря";

// The answer of one lookup: the registered name (empty: none) and a note (see the NOTE_ texts;
// empty with a name, for a number too short to ask, or when only the cache was consulted).
struct ViesAnswer {
    std::string name;
    std::string note;

    bool operator==(const ViesAnswer&) const = default;
};

// Waits the given number of seconds (the real sleep of `ViesClock`).
void vies_sleep(double seconds);

// The time the pacing reads and the wait it makes: the steady clock and a real sleep, unless a
// caller (a test) gives a pair of its own. All batches of a process that run at the same time
// use one clock, since the pause between calls is measured across them.
struct ViesClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(double seconds)> sleep = vies_sleep;
};

// One batch of lookups: its own run of failures and its own switch-off. Start one per bridge
// call (or call `vies_reset`); the service's base address is resolved on its first network call.
struct ViesBatch {
    int failure_count = 0;
    bool switched_off = false;
    double timeout_s = VIES_TIMEOUT_S;  // of one attempt
    std::string base_url;               // empty until resolved
    ViesClock clock;                    // of the pause between calls and before the retry
};

// Clears the batch's failure count and switches its lookups on.
void vies_reset(ViesBatch& batch);

// The service's base address: env VTL_VIES_URL, else setting `vies_base_url`, else the
// Commission's address; anything that is not an http(s) address falls back to the default.
std::string vies_base_url();

// Looks the company up: the cache first, then (unless `cache_only`) the service. Network
// failures, busy answers and answers that are not JSON become the note "няма връзка" and count
// toward the batch's switch-off; never throws. Callers pass a row's VAT number through
// `_consistent_vat` first (`vies_lookup_row` does).
ViesAnswer vies_lookup(ViesBatch& batch, std::string_view vat_number, std::string_view eik,
                       bool cache_only = false);
// `vies_lookup` of a document's issuer, with its VAT number checked against its EIK.
ViesAnswer vies_lookup_row(ViesBatch& batch, const invoice::InvoiceFields& rec, bool cache_only);

// Fills `official_name` of rows that have neither a name nor a note from the cache only. No
// network, no save, no notes.
void enrich_official_names(const std::vector<invoice::InvoiceFields*>& rows);

// After a hand correction of the supplier or EIK: clears the row's name and note and, when it has
// a VAT number or an EIK, runs a batch of one network lookup; a name is stored and the cache
// saved, otherwise the note is stored. Never throws.
void vies_after_correction(invoice::InvoiceFields& rec, double timeout_s = VIES_TIMEOUT_S);

// The client field's check: {"eik", "name", "note"}; empty texts for fewer than 9 digits, and
// "eik_bad": true added when a 9- or 13-digit number fails its check digits. A found name puts
// the company at the front of the company book and saves the cache.
Json company_lookup(const Json& text, double timeout_s = VIES_TIMEOUT_S);

// ---------------------------------------------------------------------------------------------
// Checking rows of the current run.

// One row of the current run as the checks see it: its source path and its fields (changed in
// place). The bridge builds these from its run's results.
struct ViesRow {
    std::string src;
    invoice::InvoiceFields* fields = nullptr;
};

// Looks up the rows whose `src` is in `paths` (one batch, network allowed), skipping rows with
// neither VAT number nor EIK and, without `force`, rows that already have a name; saves the
// cache and fills every other row from it. Answers how many rows were looked up. A failed
// lookup leaves its note on the row ("няма връзка", "VIES не отговаря"); it never throws.
int _vies_for(const std::vector<ViesRow>& rows, const std::set<std::string>& paths,
              bool force = false, double timeout_s = VIES_TIMEOUT_S);

// The page's check of selected rows. Without a current run (`rows` empty optional) answers
// `payload()` at once; otherwise checks the rows whose `src` is among the texts of `paths` and
// answers `payload()` (built after the check) with "vies_done" added.
Json vies_selected(const std::optional<std::vector<ViesRow>>& rows, const Json& paths,
                   const std::function<Json()>& payload, double timeout_s = VIES_TIMEOUT_S);

}  // namespace tavrix::counterparties
