// The fields that belong to the document itself rather than to a party or its totals: its type
// (from the title at the top, or from its wording when OCR lost the title), its number (after
// its label, alone below it, or as a till prints it), its date (the one its label names as the
// date of issue), its currency and the way of payment.

#include "common/text.h"
#include "engine/engine_private.h"
#include "invoice/invoice.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::engine {

std::string doc_type_from_title(std::string_view text) {
    static const Regex CREDIT(R"(кредитно\s+известие|credit\s+note|credit\s+memo|gutschrift)",
                              Regex::icase);
    static const Regex DEBIT(R"(дебитно\s+известие|debit\s+note|debit\s+memo)", Regex::icase);
    static const Regex PROFORMA(R"(проформа|про\s*-\s*форма|pro\s*-?\s*forma)", Regex::icase);
    static const Regex RECEIPT(
        R"([кk][аa][сc][оo][вb][аa]\s+бележка|касов\s+бон|фискален\s+бон|фискална\s+бележка|\breceipt\b|сторно\s+бележка)",
        Regex::icase);
    static const Regex INVOICE(
        R"(фактура|\binvoice\b|\brechnung\b|\bfactura\b|\bfaktura\b|\bfacture\b|\bfattura\b)",
        Regex::icase);
    if (CREDIT.search(text)) return "credit";
    if (DEBIT.search(text)) return "debit";
    if (PROFORMA.search(text)) return "proforma";
    if (RECEIPT.search(text)) return "receipt";
    if (INVOICE.search(text)) return "invoice";
    return {};
}

namespace internal {

std::string all_text(const Layout& layout) {
    std::string all;
    for (const auto& line : layout.lines)
        all += line.text() + "\n";
    return all;
}

namespace {

// Whether a page whose title OCR lost is worded as only an invoice is: the date of the tax
// event, and no word of another kind of document nor a reference to an invoice (which a note
// would make).
bool worded_as_invoice(const Layout& layout) {
    static const Regex TAX_EVENT(R"(данъчно(?:то)?\s+събитие)", Regex::icase);
    static const Regex OTHER_KIND(
        R"(известие|проформа|pro\s?-?forma|бележка|бон\b|receipt|note\b|(?:към|по)\s+фактура)",
        Regex::icase);
    const std::string text = all_text(layout);
    return TAX_EVENT.search(text) && !OTHER_KIND.search(text);
}

// A title printed with its letters spaced out ("Ф А К Т У Р А") as one word; any other line as
// it is.
std::string unspaced_title(const std::string& line) {
    static const Regex SPACED(R"(^\s*(?:\p{L}[ \t]){3,}\p{L}\s*$)");
    static const Regex BLANKS(R"(\s+)");
    return SPACED.search(line) ? BLANKS.replace_all(line, "") : line;
}

}  // namespace

std::string head_of(const Layout& layout) {
    std::string head;
    size_t n = 0;
    for (const auto& line : layout.lines) {
        if (line.segments.empty()) continue;
        head += unspaced_title(line.text()) + "\n";
        if (++n >= 14) break;
    }
    return head;
}

void read_doc_type(const Layout& layout, DocFields& f) {
    f.doc_type = doc_type_from_title(head_of(layout));
    if (f.doc_type.empty()) f.doc_type = doc_type_from_title(all_text(layout));
    if (f.doc_type.empty() && worded_as_invoice(layout)) {
        // The title itself was not read: right as a rule, but worth a look.
        f.doc_type = "invoice";
        f.doubts.emplace_back("type from wording");
    }
    if (f.doc_type.empty()) f.doc_type = "unknown";
}

}  // namespace internal

bool has_title(const Layout& layout) {
    return !doc_type_from_title(internal::head_of(layout)).empty();
}

namespace internal {
namespace {

std::string clean_number(std::string s) {
    while (!s.empty() && (s.back() == '-' || s.back() == '/' || s.back() == '.'))
        s.pop_back();
    return s;
}

// The number of a fiscal receipt where no label names it: the till prints the receipt's
// running number on the line of its date and time ("0000418  0001  16.03.2026 14:22:05" or the
// other way round, often after a "№" that OCR reads as one to three other letters), and the
// unique sale number ("УНП") at the foot.
std::string receipt_number(const Layout& layout) {
    static const Regex BEFORE_TIME(
        R"(^\s*(?:#|[^\s\d]{1,3}\s)?\s*(\d{3,10})\b(?:\s+\S+){0,3}?\s+\d{1,2}[./-]\d{1,2}[./-]\d{2,4}\s*(?:г\.?\s*)?\d{1,2}:\d{2})",
        Regex::icase);
    static const Regex AFTER_TIME(
        R"(\d{1,2}[./-]\d{1,2}[./-]\d{2,4}\s*(?:г\.?\s*)?\d{1,2}:\d{2}(?::\d{2})?\s+#?\s*(\d{3,10})\s*$)",
        Regex::icase);
    for (const auto& line : layout.lines) {
        const std::string t = line.text();
        if (auto m = BEFORE_TIME.find(t)) return (*m)[1];
        if (auto m = AFTER_TIME.find(t)) return (*m)[1];
    }
    static const Regex UNP(R"(\bУНП\s*[:№]?\s*([A-ZА-Я]{2}\d{6}-\d{4}-\d{7})\b)", Regex::icase);
    for (const auto& line : layout.lines) {
        if (auto m = UNP.find(line.text())) return (*m)[1];
    }
    return {};
}

// A company's VAT number ("BG185806204"), which a document's number never is.
bool is_vat_number(std::string_view text) {
    return find_vat_number(text) == text;
}

}  // namespace

std::string find_number(const Layout& layout, std::string_view doc_type) {
    static const Regex TITLED(
        R"(\b(?:фактура|ф-ра|известие|бележка|проформа|invoice|note|receipt|документ|бон|фб|кб|чек|bon|rechnung|factura|faktura)\b\s*(?:№|no\.?|nr\.?|n[°º]|#|номер|number|[^\s\d]{1,3})?\s*[:.]?\s*([A-ZА-Я]{0,4}[\-/]?\d[\d\-/]{2,}))",
        Regex::icase);
    static const Regex LABELED(
        R"((?:^|\s)(?:№|no\.?|nr\.?|n[eo°º2s]|м[оoеe]|номер|number|invoice\s+no\.?|invoice\s+number|rechnungsnummer|rechnungs-?nr\.?|re-?nr\.?|#)\s*[:.]?\s*([A-ZА-Я]{0,4}[\-/]?\d[\d\-/]{2,}))",
        Regex::icase);
    static const Regex REFERENCE(
        R"((?:към|по|to|for|ref\.?|reference|относно)(?:\s+[^\s\d]+){0,2}\s*$)", Regex::icase);
    // "ЗДДС №: BG131071587", "ИН по ДДС №", "Тел. №": the numbers of a company, not of the
    // document.
    static const Regex COMPANY_NUMBER(
        R"((?:ддс|vat|еик|eik|ин|булстат|bulstat|uic|iban|тел\.?|phone|tax|ust-?id\w*|зн|фп|фу|рег\.?)\s*$)",
        Regex::icase);
    for (const Regex* re : {&TITLED, &LABELED}) {
        for (const auto& line : layout.lines) {
            std::string t = line.text();
            for (const auto& m : re->find_all(t)) {
                size_t p = t.find(m[0]);
                std::string before = p == std::string::npos ? "" : t.substr(0, p);
                if (REFERENCE.search(trim(before))) continue;
                if (re == &LABELED && COMPANY_NUMBER.search(trim(before))) continue;
                // A date is not a number ("Фактура от 12.03.2026" does not get here: the
                // pattern takes no points), but a year alone is too short to be one.
                std::string n = clean_number(m[1]);
                if (digits_of(n).size() < 3 || is_vat_number(n)) continue;
                return n;
            }
        }
    }
    // A label alone on its line ("Invoice number:") with the number on the next.
    static const Regex LABEL_ALONE(
        R"(^\s*(?:(?:фактура|invoice|rechnung|document)\s*(?:№|no\.?|nr\.?|number|номер)|номер|rechnungsnummer|rechnungs-?nr\.?)\s*[:.]?\s*$)",
        Regex::icase);
    static const Regex NUMBER_ALONE(R"(^\s*([A-ZА-Я]{0,4}[\-/]?\d[\d\-/]{2,})\s*$)", Regex::icase);
    for (size_t i = 0; i + 1 < layout.lines.size(); ++i) {
        if (!LABEL_ALONE.search(layout.lines[i].text())) continue;
        for (size_t k = i + 1; k < layout.lines.size() && k <= i + 2; ++k) {
            if (layout.lines[k].segments.empty()) continue;
            if (auto m = NUMBER_ALONE.find(layout.lines[k].segments.front().text)) {
                const std::string n = clean_number((*m)[1]);
                if (digits_of(n).size() >= 3 && !is_vat_number(n)) return n;
            }
            break;
        }
    }
    if (doc_type == "receipt") {
        std::string n = receipt_number(layout);
        if (!n.empty()) return n;
    }
    // OCR never reads "№": near the top, a long number after a short unreadable mark is the
    // document's number.
    static const Regex MARKED(R"(^([^\s\d]{1,3})\s+(\d{6,}))");
    for (size_t i = 0; i < layout.lines.size() && i < 12; ++i) {
        for (const auto& seg : layout.lines[i].segments) {
            auto m = MARKED.find(seg.text);
            if (m && !COMPANY_NUMBER.search(strip_punct((*m)[1]))) return (*m)[2];
        }
    }
    return {};
}

namespace {

struct ScoredDate {
    std::string iso;
    int score = -100;
};

}  // namespace

std::string find_date(const Layout& layout) {
    static const Regex STRONG(
        R"((?:дата\s+на\s+издаване|дата\s+на\s+документа|дата\s+на\s+фактурата|invoice\s+date|issue\s+date|date\s+of\s+issue|datum)\s*[:\-]?\s*$)",
        Regex::icase);
    static const Regex WEAK(R"((?:дата|date|от|from|dated)\s*[:\-]?\s*$)", Regex::icase);
    static const Regex BAD(
        R"((?:падеж|срок|due|валидн|плащане\s+до|доставка|delivery|данъчно\s+събитие|tax\s+point|към|period|период|издадена\s+на|до)\b[^\d]*$)",
        Regex::icase);
    ScoredDate best;
    for (const auto& line : layout.lines) {
        std::string prev;
        for (const auto& seg : line.segments) {
            for (const auto& hit : dates_in(seg.text)) {
                std::string before = prev + "  " + seg.text.substr(0, hit.pos);
                std::string tail = before.size() > 60 ? before.substr(before.size() - 60) : before;
                static const Regex REFERENCE_DATE(R"(\b(?:към|to\s+invoice|по\s+фактура)\b)",
                                                  Regex::icase);
                int score = 0;
                if (REFERENCE_DATE.search(before)) {
                    score = -2;
                } else if (STRONG.search(tail)) {
                    score = 3;
                } else if (BAD.search(tail)) {
                    score = -2;
                } else if (WEAK.search(tail)) {
                    score = 2;
                }
                if (score > best.score) best = {hit.iso, score};
            }
            prev = seg.text;
        }
    }
    return best.iso;
}

namespace {

std::string currency_in(std::string_view text) {
    static const Regex CUR(
        R"((EUR|€|евро|euro|BGN|лв\.?|лева|USD|US\$|\$|щатски|GBP|£|CHF|RON|PLN|CZK|HUF|SEK|DKK|NOK|TRY))",
        Regex::icase);
    if (auto m = CUR.find(text)) {
        std::string c = to_lower((*m)[1]);
        if (c == "eur" || c == "€" || c == "евро" || c == "euro") return "EUR";
        if (c == "bgn" || c.rfind("лв", 0) == 0 || c == "лева") return "BGN";
        if (c == "usd" || c == "us$" || c == "$" || c == "щатски") return "USD";
        if (c == "£" || c == "gbp") return "GBP";
        return common::to_upper(c);
    }
    return {};
}

// The text without its parenthesised parts: "1 250,00 EUR (2 444,79 лв.)" names the currency
// of the document first and a conversion in brackets.
std::string without_conversions(std::string_view text) {
    static const Regex BRACKETS(R"(\([^)]*\))");
    return BRACKETS.replace_all(text, " ");
}

}  // namespace

std::string find_currency(const Layout& layout, const std::vector<AmountHit>& hits) {
    static const Regex LABEL(R"(\b(?:валута|currency)\s*[:\-]?\s*(\S+))", Regex::icase);
    for (const auto& line : layout.lines) {
        if (auto m = LABEL.find(line.text())) {
            std::string c = currency_in((*m)[1]);
            if (!c.empty()) return c;
        }
    }
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (it->kind != AmountKind::total) continue;
        std::string c = currency_in(without_conversions(it->context));
        if (!c.empty()) return c;
        break;
    }
    std::map<std::string, int> counts;
    static const Regex ALL(R"((?:\bEUR\b|€|\bевро\b|\bBGN\b|\bлв\b\.?|\bлева\b|\bUSD\b|\$))",
                           Regex::icase);
    for (const auto& line : layout.lines) {
        for (const auto& m : ALL.find_all(without_conversions(line.text())))
            ++counts[currency_in(m[0])];
    }
    std::string best;
    int n = 0;
    for (const auto& [c, k] : counts) {
        if (k > n) best = c, n = k;
    }
    return best.empty() ? "EUR" : best;
}

namespace {

std::string to_cyrillic_caps(std::string_view text) {
    std::u32string u = common::to_u32(text);
    in_one_alphabet(u, false);
    return common::to_utf8(u);
}

}  // namespace

std::string find_payment(const Layout& layout, bool* unread) {
    static const Regex METHOD_LABEL(
        R"(\b(?:начин\s+на\s+плащане|форма\s+на\s+плащане|метод\s+на\s+плащане|payment\s+method|zahlungsart|mode\s+de\s+paiement|sposób\s+płatności|forma\s+płatności)\b\s*[:\-]?\s*(.*)$)",
        Regex::icase);
    static const Regex LETTERS(R"(\p{L}{3})");
    *unread = false;
    static const Regex LABEL(
        R"(\b(?:начин\s+на\s+плащане|форма\s+на\s+плащане|метод\s+на\s+плащане|плащане|платено|payment\s+method|payment\s+terms|payment|paid\s+by|paid|zahlungsart|zahlungsweise|zahlbar|mode\s+de\s+paiement|sposób\s+płatności|forma\s+płatności)\b\s*[:\-]?\s*(.*)$)",
        Regex::icase);
    for (const auto& line : layout.lines) {
        std::string t = line.text();
        if (auto m = LABEL.find(t)) {
            std::string p = invoice::_norm_pay((*m)[1]);
            if (!p.empty()) return p;
        }
        if (auto m = METHOD_LABEL.find(line.segments.empty() ? t : line.segments.front().text)) {
            if (LETTERS.search((*m)[1])) *unread = true;
        }
    }
    // Receipts print the way of payment alone on its line ("В БРОЙ", "КАРТА").
    static const Regex BANK_INFO(R"(^\s*(?:банка|bank|iban|bic|swift|сметка|account)\b)",
                                 Regex::icase);
    static const Regex PAY_WORD(
        R"(\b(?:в\s+брой|брой|cash|в\s+наличност|карта|card|банков\s+превод|по\s+банков\s+път|по\s+банка|bank\s+transfer)\b)",
        Regex::icase);
    static const Regex LATIN_LOWER(R"([a-z])");
    for (const auto& line : layout.lines) {
        for (const auto& seg : line.segments) {
            // OCR reads capitals such as "КАРТА" as Latin "KAPTA".
            const std::string text =
                LATIN_LOWER.search(seg.text) ? seg.text : to_cyrillic_caps(seg.text);
            if (common::length_cp(text) > 40 || BANK_INFO.search(text)) continue;
            if (!PAY_WORD.search(text)) continue;
            std::string p = invoice::_norm_pay(text);
            if (!p.empty()) {
                *unread = false;
                return p;
            }
        }
    }
    return {};
}

}  // namespace internal

}  // namespace tavrix::engine
