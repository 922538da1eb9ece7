// The labelled amounts of a page: what a label calls its amount (total, VAT, base, total VAT or
// a plain "общо"), the rate it prints, whether it is the amount payable, a subtotal or a
// restatement in another currency, and where its value stands (in the label's segment, the
// segments after it, or the line below). Which of them are the document's totals is chosen in
// totals.cpp.

#include "common/decimal.h"
#include "common/text.h"
#include "engine/engine_private.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::engine {

namespace internal {
namespace {

AmountKind amount_kind(std::string_view raw, std::string* rest) {
    const std::string label = as_label(raw);
    const std::string_view seg = label;
    static const Regex VAT_TOTAL(
        R"(\b(?:общо\s+ддс|ддс\s+общо|total\s+vat|vat\s+total|начислен\s+ддс|сума\s+на\s+ддс|размер\s+на\s+ддс)\b)",
        Regex::icase);
    static const Regex BASE(
        R"(\b(?:данъчна\s+основа|дан\.\s*основа|сума\s+без\s+ддс|стойност\s+без\s+ддс|общо\s+без\s+ддс|междинна\s+сума|subtotal|sub-total|net\s+amount|total\s+net|net\s+total|нето|основа|nettobetrag|netto|zwischensumme|total\s+excl\w*|amount\s+excl\w*)\b)",
        Regex::icase);
    static const Regex TOTAL(
        R"(\b(?:сума\s+за\s+плащане|общо\s+за\s+плащане|всичко\s+за\s+плащане|за\s+плащане|обща\s+сума|крайна\s+сума|общо\s+с\s+ддс|сума\s+с\s+ддс|стойност\s+с\s+ддс|всичко|обща\s+стойност|total\s+amount|amount\s+due|total\s+due|grand\s+total|total\s+incl\w*|total\s+to\s+pay|total|gesamtbetrag|rechnungsbetrag|endbetrag|bruttobetrag|zahlbetrag|zu\s+zahlen)\b)",
        Regex::icase);
    static const Regex VAT(R"(\b(?:ддс|д\.д\.с\.?|[дa][дanh][сc]|vat|tax|ust|mwst|tva|iva)\b)",
                           Regex::icase);
    static const Regex VAT_ID(
        R"(\b(?:ин\s+по\s+ддс|ид\.?\s*№?\s*по\s+ддс|идент\w*|ддс\s*№|ддс\s+номер|регистрац\w*|vat\s*(?:no|number|id|reg)|tax\s*(?:no|id|number)|ust-?id\w*|без\s+ддс|с\s+ддс|vat\s+included|incl\.?\s+vat)\b)",
        Regex::icase);
    static const Regex GENERIC(R"(\b(?:общо|сума|sum)\b)", Regex::icase);
    auto tail_after = [&](const std::string& match) {
        size_t p = seg.find(match);
        return std::string(p == std::string_view::npos ? seg : seg.substr(p + match.size()));
    };
    if (auto m = VAT_TOTAL.find(seg)) {
        *rest = tail_after((*m)[0]);
        return AmountKind::vat_total;
    }
    if (auto m = BASE.find(seg)) {
        *rest = tail_after((*m)[0]);
        return AmountKind::base;
    }
    if (auto m = TOTAL.find(seg)) {
        *rest = tail_after((*m)[0]);
        return AmountKind::total;
    }
    if (auto m = VAT.find(seg); m && !VAT_ID.search(seg)) {
        *rest = tail_after((*m)[0]);
        return AmountKind::vat;
    }
    if (auto m = GENERIC.find(seg)) {
        *rest = tail_after((*m)[0]);
        return AmountKind::generic;
    }
    return AmountKind::none;
}

// The rate printed in a label: "ДДС 20%", "VAT (9 %)", "ДДС Б = 20,00%".
std::optional<double> rate_in(std::string_view label) {
    // OCR may put a blank around the decimal mark ("20, 00%").
    static const Regex RATE(R"((?<![\d.,])(?<![\d.,]\s)(\d{1,2}(?:\s?[.,]\s?\d{1,2})?)\s?%)");
    // OCR reads a "%" set apart from its number as "96" or "90": "ДДС 9 96:", "основа 20 90:".
    // Only at the end of a label, where no other number stands.
    static const Regex MISREAD_RATE(R"((?<![\d.,\s])\s*(?<![\d.,])(\d{1,2})\s(?:96|90)\s*:?\s*$)");
    auto m = RATE.find(label);
    if (!m) m = MISREAD_RATE.find(label);
    if (!m) return std::nullopt;
    std::string t;
    for (char c : (*m)[1]) {
        if (c == ',') c = '.';
        if (c != ' ') t += c;
    }
    const auto v = common::read_decimal(t);
    if (!v) return std::nullopt;
    return *v / 100.0;
}

int total_tier(std::string_view label) {
    static const Regex PAYABLE(
        R"(\b(?:за\s+плащане|amount\s+due|total\s+due|balance\s+due|due\s+amount|amount\s+payable|total\s+payable|total\s+to\s+pay|to\s+pay|zu\s+zahlen|zahlbetrag|à\s+payer|a\s+pagar|da\s+pagare|do\s+zapłaty)\b)",
        Regex::icase);
    static const Regex GRAND(
        R"(\b(?:обща\s+сума|крайна\s+сума|общо\s+с\s+ддс|сума\s+с\s+ддс|стойност\s+с\s+ддс|всичко|обща\s+стойност|total\s+amount|grand\s+total|total\s+incl\w*|gesamtbetrag|endbetrag|rechnungsbetrag|bruttobetrag)\b)",
        Regex::icase);
    if (PAYABLE.search(label)) return 2;
    if (GRAND.search(label)) return 1;
    return 0;
}

// A subtotal is the sum of the lines before discounts, fees or rounding. On an invoice that is
// the base; a till sums its lines with their VAT, so on a receipt the subtotal is the total.
bool is_subtotal(std::string_view label) {
    static const Regex SUBTOTAL(R"(\b(?:междинна\s+сума|subtotal|sub-total|zwischensumme)\b)",
                                Regex::icase);
    return SUBTOTAL.search(label);
}

bool is_conversion(std::string_view label) {
    static const Regex CONVERSION(
        R"(\b(?:в\s+лева|в\s+лв|в\s+евро|равностойност|курс|in\s+bgn|in\s+eur|equivalent|exchange\s+rate)\b)",
        Regex::icase);
    return CONVERSION.search(label);
}

// The segments of a line with each labelled amount on its own. OCR reads a totals row printed
// with narrow gaps as one segment ("общо: 1.572,29 ДДС 20%: 314,46 За плащане: 1.886,75 EUR"),
// which would give the first label the whole row; it is cut after each amount that further
// words and another amount follow.
std::vector<Segment> labelled_pieces(const std::vector<Segment>& segments) {
    static const Regex WORD(R"(\p{L}{2})");
    std::vector<Segment> out;
    for (const auto& seg : segments) {
        std::string rest = seg.text;
        for (;;) {
            size_t cut = std::string::npos, from = 0;
            for (const auto& m : amount_re().find_all(rest)) {
                const size_t end = rest.find(m[0], from) + m[0].size();
                from = end;
                const std::string after = rest.substr(end);
                if (WORD.search(after) && !amount_re().find_all(after).empty()) {
                    cut = end;
                    break;
                }
            }
            if (cut == std::string::npos) break;
            out.push_back({trim(rest.substr(0, cut)), seg.x0, seg.x1});
            rest = trim(rest.substr(cut));
        }
        if (!rest.empty()) out.push_back({rest, seg.x0, seg.x1});
    }
    return out;
}

}  // namespace

std::vector<AmountHit> amount_hits(const Layout& layout) {
    std::vector<AmountHit> out;
    for (size_t li = 0; li < layout.lines.size(); ++li) {
        const auto segs = labelled_pieces(layout.lines[li].segments);
        for (size_t s = 0; s < segs.size(); ++s) {
            std::string rest;
            AmountKind kind = amount_kind(segs[s].text, &rest);
            if (kind == AmountKind::none) continue;
            // The value may stand in the label's own segment or in the segments after it.
            std::string context = rest;
            std::vector<double> values = amounts_in(rest, false);
            size_t t = s + 1;
            for (; values.empty() && t < segs.size(); ++t) {
                std::string dummy;
                if (amount_kind(segs[t].text, &dummy) != AmountKind::none &&
                    amounts_in(segs[t].text, false).empty()) {
                    break;
                }
                context += "  " + segs[t].text;
                values = amounts_in(segs[t].text, false);
            }
            if (values.empty() && t >= segs.size() && li + 1 < layout.lines.size() &&
                !layout.lines[li + 1].segments.empty()) {
                // Text extractors often put a value on the line below its label.
                const std::string& next = layout.lines[li + 1].segments.front().text;
                std::string dummy;
                if (amount_kind(next, &dummy) == AmountKind::none) {
                    auto below = amounts_in(next, false);
                    if (below.size() == 1 && common::length_cp(next) < 24) values = below;
                    if (!values.empty()) context += "  " + next;
                }
            }
            bool whole = false;
            if (values.empty()) {
                values = amounts_in(rest, true);
                whole = true;
            }
            if (values.empty()) continue;
            if (t < segs.size()) context += "  " + segs[t].text;
            double v = kind == AmountKind::generic ? values.back() : values.front();
            AmountHit hit{kind, v, context};
            const std::string& label = segs[s].text;
            hit.label = label;
            hit.rate = rate_in(label);
            hit.tier = total_tier(label);
            hit.whole = whole;
            hit.conversion = is_conversion(label);
            hit.subtotal = kind == AmountKind::base && is_subtotal(label);
            out.push_back(std::move(hit));
            if (t > s + 1) s = t - 1;
        }
    }
    return out;
}

}  // namespace internal

}  // namespace tavrix::engine
