// The totals of a document chosen from its labelled amounts: the candidates for total, VAT and
// base in the order the page's own wording makes likely, the choice in which they add up (or
// agree on a rate that exists), what one chosen amount gives the others, and the doubts each
// choice leaves. Also the VAT rates that exist and whether a page says why it charges no VAT.

#include "common/amount.h"
#include "common/text.h"
#include "engine/engine_private.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::engine {

namespace internal {

bool near(double a, double b, double tol) {
    return std::fabs(a - b) <= tol;
}

namespace {

// The tolerance of a VAT amount against base x rate: line-by-line rounding moves it by up to
// half a cent a line.
double rate_tolerance(double base) {
    return std::max(0.02, 0.002 * std::fabs(base));
}

}  // namespace

bool vat_fits_rate(double vat, double base, double rate) {
    return std::fabs(std::fabs(base) * rate - std::fabs(vat)) <= rate_tolerance(base);
}

bool known_rate(double rate, bool bulgarian) {
    static constexpr double BG[] = {0.2, 0.09, 0.0};
    static constexpr double EU[] = {0.2,  0.09, 0.0,   0.04, 0.05, 0.06,  0.07, 0.08, 0.1,
                                    0.12, 0.13, 0.135, 0.14, 0.15, 0.16,  0.17, 0.18, 0.19,
                                    0.21, 0.22, 0.23,  0.24, 0.25, 0.255, 0.27};
    if (bulgarian) {
        return std::any_of(std::begin(BG), std::end(BG),
                           [&](double r) { return std::fabs(rate - r) <= 0.005; });
    }
    return std::any_of(std::begin(EU), std::end(EU),
                       [&](double r) { return std::fabs(rate - r) <= 0.005; });
}

bool amounts_give_known_rate(double vat, double base, bool bulgarian) {
    if (std::fabs(vat) < 0.005 || base <= 0) return false;
    const double ratio = std::fabs(vat) / std::fabs(base);
    return ratio >= 0.02 && known_rate(ratio, bulgarian);
}

namespace {

// The amounts of a document chosen from its labelled hits, with what spoke against them.
struct Amounts {
    std::optional<double> total, vat, base;
    std::vector<double> printed_rates;  // the rates printed beside the VAT that was taken
    std::vector<std::string> doubts;
    bool whole = false;  // the total or the VAT was read from a number without decimals
};

struct VatCandidate {
    double value;
    std::vector<double> rates;  // printed rates behind the value (empty: none printed)
    bool whole = false;
};

// The labelled hits of a page by what their labels call them.
struct HitsByKind {
    std::vector<const AmountHit*> totals, generics, bases, vats, vat_totals;
};

HitsByKind hits_by_kind(const std::vector<AmountHit>& hits) {
    HitsByKind k;
    for (const auto& h : hits) {
        switch (h.kind) {
            case AmountKind::total:
                k.totals.push_back(&h);
                break;
            case AmountKind::vat_total:
                k.vat_totals.push_back(&h);
                break;
            case AmountKind::base:
                k.bases.push_back(&h);
                break;
            case AmountKind::vat:
                k.vats.push_back(&h);
                break;
            case AmountKind::generic:
                k.generics.push_back(&h);
                break;
            case AmountKind::none:
                break;
        }
    }
    return k;
}

// Amounts labelled only "общо"/"сума", the largest first.
std::vector<const AmountHit*> generics_largest_first(const HitsByKind& k) {
    std::vector<const AmountHit*> generic_c = k.generics;
    std::stable_sort(generic_c.begin(), generic_c.end(),
                     [](const AmountHit* a, const AmountHit* b) {
                         return std::fabs(a->value) > std::fabs(b->value) + 0.005;
                     });
    return generic_c;
}

// A total or base candidate with the printed amount it was read from (none for a sum of several).
struct Candidate {
    double value;
    const AmountHit* hit = nullptr;
};

// Totals: payable before grand before plain "total", the largest first; restatements in
// another currency only when nothing else is labelled as a total; then the generic amounts.
std::vector<Candidate> total_candidates(const HitsByKind& k,
                                        const std::vector<const AmountHit*>& generic_c) {
    std::vector<const AmountHit*> total_c;
    for (const AmountHit* h : k.totals)
        if (!h->conversion) total_c.push_back(h);
    if (total_c.empty()) total_c = k.totals;
    std::stable_sort(total_c.begin(), total_c.end(), [](const AmountHit* a, const AmountHit* b) {
        if (a->whole != b->whole) return !a->whole;
        if (a->tier != b->tier) return a->tier > b->tier;
        return std::fabs(a->value) > std::fabs(b->value) + 0.005;
    });
    std::vector<Candidate> total_values;
    for (const AmountHit* h : total_c)
        total_values.push_back({h->value, h});
    for (const AmountHit* h : generic_c)
        total_values.push_back({h->value, h});
    return total_values;
}

// VAT candidates, the document's own first: a "total VAT" row (with the rates of the VAT lines
// it sums up), the rate lines added up, the distinct VAT lines added up, then each VAT line;
// amounts read without decimals last.
std::vector<VatCandidate> vat_candidates(const HitsByKind& k) {
    std::vector<VatCandidate> vat_c;
    std::vector<double> line_rates;
    for (const AmountHit* h : k.vats) {
        if (h->rate && std::none_of(line_rates.begin(), line_rates.end(),
                                    [&](double r) { return std::fabs(r - *h->rate) < 0.0005; })) {
            line_rates.push_back(*h->rate);
        }
    }
    for (auto it = k.vat_totals.rbegin(); it != k.vat_totals.rend(); ++it) {
        VatCandidate c{(*it)->value, {}, (*it)->whole};
        if ((*it)->rate) {
            c.rates.push_back(*(*it)->rate);
        } else {
            c.rates = line_rates;
        }
        vat_c.push_back(c);
    }
    // One amount per printed rate (the last one: the totals block follows the lines).
    std::map<long, const AmountHit*> by_rate;
    for (const AmountHit* h : k.vats) {
        if (h->rate && !h->whole) by_rate[std::lround(*h->rate * 10000)] = h;
    }
    if (by_rate.size() > 1) {
        VatCandidate c{0, {}, false};
        for (const auto& [r, h] : by_rate) {
            c.value += std::fabs(h->value);
            c.rates.push_back(*h->rate);
        }
        c.value = round2(c.value);
        vat_c.push_back(c);
    }
    // Distinct amounts of VAT lines without rates, added up (several rate lines whose rates
    // were not read).
    std::vector<double> seen;
    double sum = 0;
    for (const AmountHit* h : k.vats) {
        if (h->whole) continue;
        if (std::none_of(seen.begin(), seen.end(), [&](double s) { return near(s, h->value); })) {
            seen.push_back(h->value);
            sum += std::fabs(h->value);
        }
    }
    if (seen.size() > 1) vat_c.push_back({round2(sum), {}, false});
    for (auto it = k.vats.rbegin(); it != k.vats.rend(); ++it) {
        VatCandidate c{(*it)->value, {}, (*it)->whole};
        if ((*it)->rate) c.rates.push_back(*(*it)->rate);
        vat_c.push_back(c);
    }
    std::stable_partition(vat_c.begin(), vat_c.end(),
                          [](const VatCandidate& c) { return !c.whole; });
    return vat_c;
}

// Bases: the rate bases added up when several rates are printed, then each base, then the
// amounts labelled only "общо"/"сума".
std::vector<Candidate> base_candidates(const HitsByKind& k,
                                       const std::vector<const AmountHit*>& generic_c) {
    std::vector<Candidate> base_c;
    std::map<long, const AmountHit*> by_rate;
    for (const AmountHit* h : k.bases)
        if (h->rate && !h->whole) by_rate[std::lround(*h->rate * 10000)] = h;
    if (by_rate.size() > 1) {
        double sum = 0;
        for (const auto& [r, h] : by_rate)
            sum += std::fabs(h->value);
        base_c.push_back({round2(sum)});
    }
    double sum = 0;
    int n = 0;
    for (const AmountHit* h : k.bases) {
        if (!h->whole && !h->rate) sum += std::fabs(h->value), ++n;
    }
    if (n > 1) base_c.push_back({round2(sum)});
    for (auto it = k.bases.rbegin(); it != k.bases.rend(); ++it)
        base_c.push_back({(*it)->value, *it});
    for (const AmountHit* h : generic_c)
        base_c.push_back({h->value, h});
    return base_c;
}

// A VAT amount that contradicts its own printed rate against a base is not that VAT.
bool fits_own_rates(const VatCandidate& v, double base) {
    if (v.rates.size() != 1) return true;
    return vat_fits_rate(v.value, base, v.rates.front());
}

void take_vat(Amounts& out, const VatCandidate& v) {
    out.vat = v.value;
    out.printed_rates = v.rates;
    out.whole = out.whole || (v.whole && std::fabs(v.value) >= 0.005);
}

void take_total(Amounts& out, const Candidate& t) {
    out.total = t.value;
    out.whole = out.whole || (t.hit != nullptr && t.hit->whole);
}

// 1. base + VAT = total (any rate: several rates add up to a ratio of their own). One printed
// amount is never both the base and the total: under a zero VAT it would add up with itself.
bool choose_summing(Amounts& out, const std::vector<Candidate>& totals,
                    const std::vector<VatCandidate>& vats, const std::vector<Candidate>& bases) {
    for (const Candidate& t : totals) {
        for (const auto& v : vats) {
            for (const Candidate& b : bases) {
                if (b.hit != nullptr && b.hit == t.hit) continue;
                if (std::fabs(b.value) < 0.005 || std::fabs(b.value) > std::fabs(t.value) + 0.005)
                    continue;
                if (!near(std::fabs(b.value) + std::fabs(v.value), std::fabs(t.value))) continue;
                if (!fits_own_rates(v, b.value)) continue;
                take_total(out, t);
                take_vat(out, v);
                out.base = b.value;
                return true;
            }
        }
    }
    return false;
}

// 2. A total and a VAT whose ratio is a rate (printed, or one that exists). A printed base
// stays, so that its disagreement is seen.
bool choose_by_rate(Amounts& out, const std::vector<Candidate>& totals,
                    const std::vector<VatCandidate>& vats, const HitsByKind& k, bool foreign) {
    for (const Candidate& candidate : totals) {
        const double t = candidate.value;
        for (const auto& v : vats) {
            const double b = round2(std::fabs(t) - std::fabs(v.value));
            if (b <= 0) continue;
            bool fits = false;
            if (v.rates.size() == 1) {
                fits = vat_fits_rate(v.value, b, v.rates.front());
                if (!fits && !v.whole && amounts_give_known_rate(v.value, b, !foreign)) {
                    // The amounts agree on a rate that exists; the printed rate was misread.
                    take_total(out, candidate);
                    out.vat = v.value;
                    out.doubts.push_back("VAT is not base x rate");
                    if (!k.bases.empty()) out.base = k.bases.back()->value;
                    return true;
                }
            } else if (v.rates.size() > 1) {
                // Several printed rates: their VAT lies between the lowest and the highest.
                const auto [lo, hi] = std::minmax_element(v.rates.begin(), v.rates.end());
                const double ratio = std::fabs(v.value) / b;
                fits = ratio >= *lo - 0.005 && ratio <= *hi + 0.005;
            } else {
                fits = amounts_give_known_rate(v.value, b, !foreign);
            }
            if (!fits) continue;
            take_total(out, candidate);
            take_vat(out, v);
            if (!k.bases.empty()) out.base = k.bases.back()->value;
            return true;
        }
    }
    return false;
}

// 3. Whatever the labels say, with the doubts it leaves.
void choose_as_labelled(Amounts& out, const std::vector<Candidate>& totals,
                        const std::vector<VatCandidate>& vats, const HitsByKind& k) {
    if (!totals.empty()) take_total(out, totals.front());
    if (!k.bases.empty()) out.base = k.bases.back()->value;
    bool misfit = false;
    for (const auto& v : vats) {
        if (v.whole) continue;
        if (out.total && std::fabs(v.value) >= std::fabs(*out.total)) continue;
        if (v.rates.size() == 1) {
            // A rate beside an amount that cannot be its VAT ("VAT 0%" and a stray number).
            const double b = out.base    ? std::fabs(*out.base)
                             : out.total ? std::fabs(*out.total) / (1 + v.rates.front())
                                         : -1;
            if (b >= 0 && !vat_fits_rate(v.value, b, v.rates.front())) {
                misfit = true;
                // Under a zero rate any amount is a stray number; under another rate it is the
                // VAT as printed, kept with the doubt (the total may be the misread one).
                if (v.rates.front() < 0.0005) continue;
            }
        }
        take_vat(out, v);
        break;
    }
    if (misfit) out.doubts.push_back("VAT is not base x rate");
    if (out.total && out.vat) out.doubts.push_back("amounts disagree");
}

// What one chosen amount gives the others, and the checks that the total is the amount labelled
// as payable and that no amount was taken from a number printed without decimals.
void complete_amounts(Amounts& out, const HitsByKind& k, bool no_vat_charged) {
    if (!out.total && out.base && out.vat) {
        // Every document prints its total: one added up here was not read.
        out.total = round2(std::fabs(*out.base) + std::fabs(*out.vat));
        out.doubts.push_back("no printed total");
    }
    if (!out.vat && out.total && out.base && std::fabs(*out.total) >= std::fabs(*out.base)) {
        out.vat = round2(std::fabs(*out.total) - std::fabs(*out.base));
    }
    if (!out.vat && out.total && no_vat_charged) out.vat = 0.0;
    if (!out.total) return;
    // A remaining balance ("Остава за плащане") may well be less than the total.
    static const Regex REMAINING(
        R"(\b(?:остатък|остава|оставащ\w*|remaining|balance|outstanding|restbetrag|noch\s+offen)\b)",
        Regex::icase);
    for (const AmountHit* h : k.totals) {
        if (h->tier != 2 || h->conversion || h->whole || std::fabs(h->value) < 0.005) continue;
        if (std::fabs(h->value) > std::fabs(*out.total) + 0.005) {
            out.doubts.push_back("larger payable amount");
            break;
        }
        if (!near(std::fabs(h->value), std::fabs(*out.total)) && !REMAINING.search(h->context) &&
            !REMAINING.search(h->label)) {
            out.doubts.push_back("another payable amount");
            break;
        }
    }
    if (out.whole) {
        out.doubts.push_back("amount without decimals");
    }
}

// Chooses total, VAT and base. A choice in which base + VAT = total wins over any other; the
// total is preferred as the largest amount labelled as payable, and the VAT of the whole
// document (a "total VAT" row, or the rate lines added up) over the VAT of one line. A VAT
// amount is taken only where it agrees with its printed rate and with the total.
Amounts choose_amounts(const std::vector<AmountHit>& hits, bool no_vat_charged, bool foreign) {
    HitsByKind k = hits_by_kind(hits);
    // A subtotal that a total repeats includes the VAT: it is not the base.
    std::erase_if(k.bases, [&](const AmountHit* b) {
        return b->subtotal &&
               std::any_of(k.totals.begin(), k.totals.end(), [&](const AmountHit* t) {
                   return near(std::fabs(t->value), std::fabs(b->value));
               });
    });
    const auto generic_c = generics_largest_first(k);
    const auto totals = total_candidates(k, generic_c);
    const auto vats = vat_candidates(k);
    const auto bases = base_candidates(k, generic_c);
    Amounts out;
    if (!choose_summing(out, totals, vats, bases) &&
        !choose_by_rate(out, totals, vats, k, foreign)) {
        choose_as_labelled(out, totals, vats, k);
    }
    complete_amounts(out, k, no_vat_charged);
    return out;
}

}  // namespace

NoVat vat_not_charged(const Layout& layout) {
    static const Regex RC(
        R"(reverse\s+charge|обратно\s+начисляване|steuerschuldnerschaft|autoliquidation|inversione\s+contabile|inversión\s+del\s+sujeto|odwrotne\s+obciążenie|přenesení\s+daňové|art(?:icle|\.)?\s*196|чл\.\s*82,?\s*ал\.\s*2|чл\.\s*21,?\s*ал\.\s*2|intra-community\s+supply|вътреобщностна\s+доставка)",
        Regex::icase);
    // A supplier not registered for VAT prints why it charges none: the law's article for small
    // businesses, or the words "basis for not charging VAT".
    static const Regex NOT_CHARGED(
        R"(основание\s+за\s+неначисляване|не\s+се\s+начислява\s+ддс|без\s+начислен\s+ддс|чл\.\s*113,?\s*ал\.\s*9|kleinunternehmer|§\s*19\s+ustg|not\s+registered\s+for\s+vat|vat\s+not\s+applicable)",
        Regex::icase);
    NoVat found = NoVat::none;
    for (const auto& line : layout.lines) {
        const std::string t = line.text();
        if (RC.search(t)) return NoVat::reverse_charge;
        if (NOT_CHARGED.search(t)) found = NoVat::not_charged;
    }
    return found;
}

void read_totals(const Layout& layout, DocFields& f) {
    const auto hits = amount_hits(layout);
    const bool foreign = !f.vat_full.empty() && f.vat_full.rfind("BG", 0) != 0;
    const NoVat no_vat = vat_not_charged(layout);
    Amounts chosen = choose_amounts(hits, no_vat != NoVat::none, foreign);
    std::optional<double> total = chosen.total, vat = chosen.vat, base = chosen.base;
    f.rates = chosen.printed_rates;
    for (auto& d : chosen.doubts)
        f.doubts.push_back(std::move(d));
    if (total && !vat) {
        // A page that prints a VAT rate above zero, or an issuer registered for VAT here, has a
        // VAT amount: not finding it is a misreading, not a document without VAT.
        static const Regex VAT_RATE(
            R"(\b(?:ддс|vat|ust|mwst|tva|iva)\b\s*\(?\s*[1-9]\d?(?:[.,]\d+)?\s?%)", Regex::icase);
        const bool rated =
            std::any_of(hits.begin(), hits.end(),
                        [](const AmountHit& h) {
                            return (h.kind == AmountKind::vat || h.kind == AmountKind::vat_total) &&
                                   h.rate && *h.rate > 0.001;
                        }) ||
            VAT_RATE.search(all_text(layout));
        if (rated || f.vat_full.rfind("BG", 0) == 0) f.doubts.emplace_back("no VAT");
    }
    if (vat && std::fabs(*vat) >= 0.005 && no_vat != NoVat::none) {
        f.doubts.emplace_back("VAT on a page that charges none");
    }
    if (f.doc_type == "credit") {
        if (total) total = std::fabs(*total);
        if (vat) vat = std::fabs(*vat);
        if (base) base = std::fabs(*base);
    }
    f.amount_total = total;
    f.vat = vat;
    f.base = base;
    f.currency = find_currency(layout, hits);
}

}  // namespace internal

}  // namespace tavrix::engine
