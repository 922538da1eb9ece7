// The parties of a page that does not label them all: a page without any party label that names
// two companies and shows which of them issued it (named twice, or on a sender line above a
// letter's address window), and the issuer of a page that labels only its recipient (receipts,
// many foreign invoices), found as the first company outside the recipient's block.

#include "common/text.h"
#include "engine/engine_private.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::engine {

namespace internal {
namespace {

// Whether a segment may be a company's name: letters, not a title, a label, an address or
// company-number line, a date or an amount.
bool may_be_name(std::string_view text) {
    static const Regex LETTERS(R"(\p{L}.*\p{L}.*\p{L})");
    // A line with a company number is that number's line, whatever OCR made of its label.
    static const Regex NOT_NAME(
        R"(^\s*(?:original|copy|оригинал|копие|page|страница|tax\s+invoice|www\.|https?:)|\d{1,2}[./-]\d{1,2}[./-]\d{2,4}|\d{9})",
        Regex::icase);
    const std::string t = trim(text);
    if (!LETTERS.search(t) || common::length_cp(t) > 60) return false;
    if (!doc_type_from_title(t).empty() || is_info_line(t) || is_stop_line(t)) return false;
    if (supplier_label().search(t) || recipient_label().search(t)) return false;
    return !NOT_NAME.search(t);
}

// The issuer of a document without an issuer label whose name carries no legal form: the name
// that heads the block of its own VAT number or company number ("Acme Digital" above "VAT No:
// IE..."), else the first name-like text at the top of the page. The recipient's block (from its
// label on) is never taken.
std::string unlabelled_issuer_name(const Layout& layout,
                                   const std::function<bool(size_t)>& in_recipient) {
    const size_t limit = std::min<size_t>(layout.lines.size(), 15);
    for (size_t i = 0; i < limit; ++i) {
        if (in_recipient(i)) continue;
        const auto& segs = layout.lines[i].segments;
        for (const auto& seg : segs) {
            if (find_vat_number(seg.text).empty() && eik_in(seg.text).empty()) continue;
            // Walk up the same column to the top of the block.
            std::string name;
            for (size_t k = i; k-- > 0 && k + 5 > i;) {
                if (in_recipient(k) || layout.lines[k].segments.empty()) break;
                const Segment* above = nullptr;
                for (const auto& a : layout.lines[k].segments) {
                    if (std::fabs(a.x0 - seg.x0) <= 3) above = &a;
                }
                if (!above) break;
                if (may_be_name(above->text)) {
                    name = above->text;
                } else if (!is_info_line(above->text)) {
                    break;
                }
            }
            if (!name.empty()) return cut_name(name);
        }
    }
    for (size_t i = 0; i < std::min<size_t>(limit, 4); ++i) {
        if (in_recipient(i)) continue;
        for (const auto& seg : layout.lines[i].segments) {
            if (may_be_name(seg.text)) return cut_name(seg.text);
        }
    }
    return {};
}

// The name on a sender line, printed above a letter's address window: a company name followed
// by a separating mark and the rest of the address ("Adler GmbH · Industriestraße 12 · 80939
// München"; OCR reads the dots as "-", ":" or "+"). Nothing for any other text.
std::string sender_line_name(std::string_view text) {
    size_t cut = std::string_view::npos;
    for (std::string_view sep : {" · ", " • ", " | "})
        cut = std::min(cut, text.find(sep));
    if (cut != std::string_view::npos) return std::string(text.substr(0, cut));
    // With a mark that may also stand inside a name, the name must end in its legal form.
    static const Regex MARK(R"(\s[-–:+]\s)");
    for (const auto& m : MARK.find_all(text)) {
        const size_t at = text.find(m[0]);
        if (at == std::string_view::npos) break;
        const std::string head(text.substr(0, at));
        const size_t space = head.find_last_of(' ');
        if (has_legal_form(space == std::string::npos ? head : head.substr(space + 1))) return head;
    }
    return {};
}

bool names_company(std::string_view text) {
    return has_legal_form(fix_name(text)) && !is_info_line(text);
}

// A company named on a page without party labels: a name with a legal form and the lines below
// it in its column, up to a blank line, a stop line, a label or the next company's name. A
// sender line ("Adler GmbH · Industriestraße 12 · 80939 München", printed above a letter's
// address window) is a block of its own line, named by its first part.
struct CompanyBlock {
    Party party;
    size_t first = 0, last = 0;  // the block's lines
    bool sender_line = false;
};

std::vector<CompanyBlock> company_blocks(const Layout& layout, size_t limit) {
    std::vector<CompanyBlock> blocks;
    for (size_t i = 0; i < std::min(limit, layout.lines.size()); ++i) {
        for (const auto& seg : layout.lines[i].segments) {
            const std::string head = sender_line_name(seg.text);
            if (!head.empty() && names_company(head)) {
                CompanyBlock b{party_from_block(head, {}), i, i, true};
                blocks.push_back(std::move(b));
                continue;
            }
            if (!names_company(seg.text)) continue;
            std::vector<std::string> below;
            size_t last = i;
            for (size_t k = i + 1; k < layout.lines.size() && k <= i + 6; ++k) {
                const Segment* same = nullptr;
                for (const auto& other : layout.lines[k].segments) {
                    if (std::fabs(other.x0 - seg.x0) <= 3) same = &other;
                }
                if (!same || is_stop_line(same->text) || is_label_seg(same->text) ||
                    names_company(same->text)) {
                    break;
                }
                below.push_back(same->text);
                last = k;
            }
            CompanyBlock b{party_from_block(seg.text, below), i, last, false};
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

}  // namespace

bool unlabelled_parties(const Layout& layout, Party& issuer, Party& recipient) {
    const auto blocks = company_blocks(layout, 15);
    std::map<std::string, int> named;
    for (const auto& b : blocks)
        ++named[to_lower(b.party.name)];
    std::set<std::string> issuers;
    for (const auto& b : blocks) {
        const std::string key = to_lower(b.party.name);
        if (!key.empty() && (b.sender_line || named[key] > 1)) issuers.insert(key);
    }
    if (issuers.size() != 1) return false;
    const std::string& who = *issuers.begin();
    const CompanyBlock* other = nullptr;
    const CompanyBlock* own = nullptr;
    for (const auto& b : blocks) {
        const std::string key = to_lower(b.party.name);
        if (key == who) {
            // The block that prints the issuer's numbers, else its fullest one.
            if (!own || (own->party.eik.empty() && own->party.vat.empty() &&
                         (!b.party.eik.empty() || !b.party.vat.empty() || own->sender_line))) {
                own = &b;
            }
        } else if (!other && !key.empty()) {
            other = &b;
        }
    }
    if (!other || !own) return false;
    issuer = own->party;
    recipient = other->party;
    if (issuer.eik.empty() && issuer.vat.empty()) {
        // The issuer's numbers printed elsewhere (a footer), never the recipient's.
        for (size_t i = 0; i < layout.lines.size(); ++i) {
            if (i >= other->first && i <= other->last) continue;
            const std::string t = layout.lines[i].text();
            if (issuer.eik.empty()) issuer.eik = eik_in(t);
            if (issuer.vat.empty()) issuer.vat = find_vat_number(t);
        }
        if (issuer.eik.empty() && issuer.vat.size() == 11 && issuer.vat.rfind("BG", 0) == 0) {
            issuer.eik = issuer.vat.substr(2);
        }
    }
    return true;
}

void issuer_without_label(const Layout& layout, const LabelHit& rec, const Party& pr, Party& ps) {
    int rec_end = rec.line;
    if (rec.line >= 0) {
        bool named = !cut_name(rec.rest).empty();
        for (size_t k = rec.line + 1; k < layout.lines.size() && int(k) <= rec.line + 6; ++k) {
            const auto& segs = layout.lines[k].segments;
            if (segs.empty() || is_label_seg(segs.front().text) ||
                is_stop_line(layout.lines[k].text())) {
                break;
            }
            const bool company =
                has_legal_form(fix_name(segs.front().text)) && !is_info_line(segs.front().text);
            if (company && named && cut_name(segs.front().text) != pr.name) break;
            named = named || company;
            rec_end = int(k);
        }
    }
    const auto in_recipient = [&](size_t i) {
        return rec.line >= 0 && int(i) >= rec.line && int(i) <= rec_end;
    };
    for (size_t i = 0; i < layout.lines.size() && i < 12; ++i) {
        if (in_recipient(i)) continue;
        for (const auto& seg : layout.lines[i].segments) {
            if (has_legal_form(fix_name(seg.text)) && !is_info_line(seg.text)) {
                ps.name = cut_name(seg.text);
                std::vector<std::string> block;
                for (size_t k = i + 1; k < layout.lines.size() && k < i + 6; ++k) {
                    if (in_recipient(k)) break;
                    block.push_back(layout.lines[k].text());
                }
                Party extra = party_from_block(seg.text, block);
                ps.eik = extra.eik;
                ps.vat = extra.vat;
                break;
            }
        }
        if (!ps.name.empty()) break;
    }
    if (ps.name.empty()) ps.name = unlabelled_issuer_name(layout, in_recipient);
    if (ps.eik.empty() && ps.vat.empty()) {
        for (size_t i = 0; i < layout.lines.size(); ++i) {
            if (in_recipient(i)) continue;
            std::string t = layout.lines[i].text();
            if (ps.eik.empty()) ps.eik = eik_in(t);
            if (ps.vat.empty()) ps.vat = find_vat_number(t);
        }
        if (ps.eik.empty() && ps.vat.size() == 11 && ps.vat.rfind("BG", 0) == 0) {
            ps.eik = ps.vat.substr(2);
        }
    }
}

}  // namespace internal

}  // namespace tavrix::engine
