// The confidence a reading earns: every check it has to pass (a date at most a week ahead of
// today and at most five years old, a number, a type, both parties, names OCR did not garble,
// valid company numbers, base + VAT = total at a rate that exists), each failed check a doubt,
// and the score the doubts leave. A reading with any doubt stays below the review threshold.

#include "common/amount.h"
#include "common/eik.h"
#include "common/text.h"
#include "engine/engine_private.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::engine {

namespace internal {
namespace {

// Days since 1970-01-01 of a YYYY-MM-DD date; std::nullopt for anything else.
std::optional<long> day_number(std::string_view iso) {
    static const Regex ISO(R"(^(\d{4})-(\d{2})-(\d{2})$)");
    auto m = ISO.find(iso);
    if (!m) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(whole((*m)[1])),
                                          std::chrono::month(unsigned(whole((*m)[2]))),
                                          std::chrono::day(unsigned(whole((*m)[3])))};
    if (!ymd.ok()) return std::nullopt;
    return long(std::chrono::sys_days(ymd).time_since_epoch().count());
}

long today_number(std::string_view today) {
    if (auto d = day_number(today)) return *d;
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return long(now.time_since_epoch().count());
}

// A document dated more than this after today is misread; one older than the other limit is
// far older than anything a bookkeeper still enters.
constexpr long FUTURE_DAYS = 7;
constexpr long PAST_DAYS = 5 * 366;

std::string lowered_name(std::string_view name) {
    return to_lower(trim(name));
}

// A name as OCR garbles it: a digit inside a dotted abbreviation ("4.o.o.") or one word written
// in two alphabets ("5.г.o.", "Cтрой" after its lookalikes were made one alphabet).
// So is a name of fewer than three letters, and a last word that has the shape of a legal form
// without being one ("коод", "кОоОД" for "ЕООД").
bool looks_misread(std::string_view name) {
    static const Regex DOTTED_DIGIT(R"(\d\.\p{L}|\p{L}\.\d)");
    static const Regex MIXED_WORD(
        R"(\p{Script=Cyrillic}[\p{L}.]*\p{Script=Latin}|\p{Script=Latin}[\p{L}.]*\p{Script=Cyrillic})");
    static const Regex FORM_SHAPE(R"((?<!\p{L})\p{L}{0,2}[оo]{2,}\p{L}{0,2}[дd]\.?$)",
                                  Regex::icase);
    static const Regex FORM(R"((?<!\p{L})(?:ЕООД|ООД|EOOD|OOD)\.?$)");
    if (name.empty()) return false;
    size_t letters = 0;
    for (char32_t c : common::to_u32(name))
        letters += u_isalpha(static_cast<UChar32>(c)) ? 1 : 0;
    if (letters < 3) return true;
    const std::string trimmed = trim(name);
    if (FORM_SHAPE.search(trimmed) && !FORM.search(trimmed)) return true;
    // "ООД" read with digits ("Север 009", "Клас 00"), and a company number where the name should
    // be
    // ("EVK: 217598209", its label misread).
    static const Regex FORM_OF_DIGITS(R"((?<!\S)(?=\S*\d)[0ОоOo]{2}[0-9ДдDОо]?$)");
    static const Regex COMPANY_NUMBER(R"(\d{9})");
    if (FORM_OF_DIGITS.search(trimmed) || COMPANY_NUMBER.search(trimmed)) return true;
    return DOTTED_DIGIT.search(name) || MIXED_WORD.search(name);
}

// Every check the reading has to pass; each one that fails is a doubt.
void check(DocFields& f, std::string_view today) {
    auto doubt = [&](const char* why) { f.doubts.emplace_back(why); };
    if (f.date.empty()) {
        doubt("no date");
    } else if (auto d = day_number(f.date)) {
        const long now = today_number(today);
        if (*d > now + FUTURE_DAYS) doubt("date in the future");
        if (*d < now - PAST_DAYS) doubt("date too old");
    }
    if (f.invoice_number.empty()) doubt("no number");
    if (f.doc_type.empty() || f.doc_type == "unknown") doubt("no document type");
    // Every document but a till receipt names its buyer.
    if (f.doc_type != "receipt" && f.recipient.empty() && f.recipient_eik.empty()) {
        doubt("no recipient");
    }
    if (f.supplier.empty()) doubt("no supplier");
    if (!f.amount_total) doubt("no total");
    if (!f.eik.empty() && !common::eik_valid(f.eik)) doubt("bad EIK");
    if (!f.recipient_eik.empty() && !common::eik_valid(f.recipient_eik)) {
        doubt("bad recipient EIK");
    }
    if (looks_misread(f.supplier) || looks_misread(f.recipient)) doubt("name looks misread");
    if ((!f.supplier.empty() && lowered_name(f.supplier) == lowered_name(f.recipient)) ||
        (!f.eik.empty() && f.eik == f.recipient_eik)) {
        doubt("one party on both sides");
    }
    if (f.amount_total && f.vat) {
        const double total = std::fabs(*f.amount_total), vat = std::fabs(*f.vat);
        const double base = round2(total - vat);
        if (f.base && !near(std::fabs(*f.base) + vat, total)) doubt("base and VAT miss the total");
        const bool bulgarian = f.vat_full.empty() ? !f.eik.empty() : f.vat_full.rfind("BG", 0) == 0;
        if (base <= 0) {
            doubt("VAT not below the total");
        } else if (!f.rates.empty()) {
            // Rates printed: each must exist, and one rate alone must give the VAT.
            for (double r : f.rates) {
                if (!known_rate(r, bulgarian)) {
                    doubt("unknown rate");
                    break;
                }
            }
            if (f.rates.size() == 1 && !vat_fits_rate(vat, base, f.rates.front())) {
                doubt("VAT is not base x rate");
            }
        } else if (vat < 0.005) {
            // A zero-rated or reverse-charge document: nothing to compare.
        } else if (!amounts_give_known_rate(vat, base, bulgarian)) {
            doubt("unknown rate");
        }
    }
}

}  // namespace

double score(DocFields& f, std::string_view today) {
    double ceiling = 0.95;
    if (f.eik.empty() && f.vat_full.empty()) ceiling = std::min(ceiling, 0.75);
    if (f.amount_total && !f.vat) {
        // Without the VAT the arithmetic cannot be checked: readable, but not certain.
        ceiling = std::min(ceiling, 0.7);
    }
    check(f, today);
    const int disagreements = int(f.doubts.size());
    if (disagreements == 0) return ceiling;
    return std::max(0.1, 0.55 - 0.1 * (disagreements - 1));
}

bool zero_misread(std::string_view number) {
    const std::string d = digits_of(number);
    if (d.size() < 8) return false;
    size_t run = 0;
    bool lookalike = false;
    for (char c : d) {
        if (c != '0' && c != '6' && c != '8' && c != '9') break;
        lookalike = lookalike || c != '0';
        ++run;
    }
    return lookalike && run >= 5 && d[run - 1] == '0';
}

}  // namespace internal

}  // namespace tavrix::engine
