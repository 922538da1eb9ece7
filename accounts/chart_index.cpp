// From grid to chart rows, and from chart rows to the index: parent accounts derived from the
// numbers alone (no exported chart says which account has sub-accounts), counterparty names
// normalised so that "ЕНЕЛ СТРОЙ ЕООД" and "„Енел-Строй“" meet, and the guess of the default
// accounts from the chart's own names.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <tuple>

namespace tavrix::accounts {

// Filters grid rows down to numbered, named accounts, then derives from them a lookup structure
// that the later functions read without changing it. The chart index has to be built before any
// lookup, parent check or guess, because these rely on its parent set and on its names grouped by
// account root. Names are matched in one normalised form: the same function prepares the stored
// names, the searched name and the text the guess rules scan, so the words in this table must be
// upper case and free of punctuation.
const std::vector<ChartGuessRule> CHART_GUESS = {
    {"supplier", {"401"}, {"ДОСТАВЧИ"}, {"АВАНС", "ВАЛУТ"}},
    {"customer", {"411"}, {"КЛИЕНТ"}, {"АВАНС", "ВАЛУТ"}},
    {"vat_purchase", {"4531", "453"}, {"ПОКУПК"}, {"ИЗВЪН", "ВНАСЯН", "ВЪЗСТАН"}},
    {"vat_sale", {"4532", "453"}, {"ПРОДАЖБ"}, {"ИЗВЪН", "ВНАСЯН", "ВЪЗСТАН"}},
    {"income", {"703", "702", "701", "704"}, {"ПРИХОД"}, {"АКТИВ", "МАТЕРИАЛ", "ДРУГИ", "ЛИХВ"}},
};

// Compared with tokens that are already upper case and stripped of punctuation, so an entry with a
// dot or a lower-case letter would never match.
const std::vector<std::string_view> _FORM_SUF = {"ЕООД", "ООД", "АД",   "ЕАД", "ЕТ",  "АДСИЦ",
                                                 "КДА",  "СД",  "КООП", "SRL", "LTD", "GMBH"};

namespace {

// Empty text is refused, which is what makes "401/" and "401//6" invalid account numbers.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool _is_account_number(std::string_view number) {
    size_t slash = number.find('/');
    const std::string_view head = number.substr(0, slash);
    if (!all_digits(head) || head.size() < 3 || head.size() > 4) return false;
    while (slash != std::string_view::npos) {
        const size_t next = number.find('/', slash + 1);
        const auto group = number.substr(
            slash + 1, next == std::string_view::npos ? std::string_view::npos : next - slash - 1);
        if (!all_digits(group)) return false;
        slash = next;
    }
    return true;
}

std::vector<ChartRow> _chart_rows_from_grid(const Grid& grid) {
    size_t start = 0;
    // Without a heading row the start stays at 0; title lines above the data then drop out because
    // their first cell is no account number.
    for (size_t i = 0; i < grid.size() && i < 40; ++i) {
        const auto& row = grid[i];
        if (row.size() >= 2 && common::to_lower(row[0]) == "номер" &&
            common::to_lower(row[1]) == "име") {
            start = i + 1;
            break;
        }
    }
    std::vector<ChartRow> rows;
    std::set<std::string> seen;
    for (size_t i = start; i < grid.size(); ++i) {
        const auto& row = grid[i];
        const std::string number = row.empty() ? std::string() : common::trim(row[0]);
        const std::string name = row.size() < 2 ? std::string() : common::trim(row[1]);
        if (!_is_account_number(number) || name.empty()) continue;
        // Tested after the name check, so a numbered row with an empty name does not block a later
        // row that has both. Of complete rows with the same number the first wins.
        if (!seen.insert(number).second) continue;
        rows.push_back({number, name});
    }
    return rows;
}

// A number that follows a label beats an unlabelled one standing earlier in the heading. The lines
// are joined with a newline, which \D also matches, so a label ending one line can find its number
// on the next.
std::string _eik_from_heading(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i)
        joined += (i ? "\n" : "") + lines[i];
    const std::string text = common::to_upper(joined);
    // 13 digits are tried before 9; the other way round, a 13-digit number would be cut to its
    // first 9.
    static const common::Regex labelled(R"((?:ЕИК|БУЛСТАТ|ИДЕНТ)\D{0,14}(\d{13}|\d{9}))");
    // The digit guards on both sides keep a longer run, such as a 10-digit number, from yielding a
    // piece of itself.
    static const common::Regex bare(R"((?<!\d)(\d{13}|\d{9})(?!\d))");
    if (auto m = labelled.find(text)) return (*m)[1];
    if (auto m = bare.find(text)) return (*m)[1];
    return {};
}

bool _eik_same(std::string_view a, std::string_view b) {
    const std::string da = common::digits_of(a);
    const std::string db = common::digits_of(b);
    if (da.empty() || db.empty()) return true;
    // Prefix test in both directions: 123456789 and 1234567890012 count as the same company,
    // whichever comes first.
    return da.rfind(db, 0) == 0 || db.rfind(da, 0) == 0;
}

std::string chart_norm(std::string_view name) {
    // Compatibility forms are unfolded before upper-casing, since unfolding can produce lower-case
    // letters: "№" becomes "No" and then "NO".
    const std::u32string upper = common::to_u32(common::to_upper(common::nfkc(name)));
    std::u32string kept;
    kept.reserve(upper.size());
    for (const char32_t c : upper) {
        const bool keep = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') ||
                          (c >= U'\u0410' && c <= U'\u042F') || c == U' ';
        // A dropped character turns into a space rather than vanishing, so "Енел-Строй" gives two
        // words and not one.
        kept += keep ? c : U' ';
    }
    // Words are runs between spaces now, so a legal form "as a whole word" is a whole token.
    std::string out;
    const std::string text = common::to_utf8(kept);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t end = std::min(text.find(' ', i), text.size());
        // Reached only when trailing spaces have used up the text.
        if (end == i) break;
        const std::string_view word(text.data() + i, end - i);
        if (std::find(_FORM_SUF.begin(), _FORM_SUF.end(), word) == _FORM_SUF.end()) {
            if (!out.empty()) out += ' ';
            out += word;
        }
        i = end;
    }
    return out;
}

std::string _acc_root(std::string_view account) {
    return std::string(account.substr(0, account.find('/')));
}

ChartIndex chart_index(const std::vector<ChartRow>& rows) {
    ChartIndex index;
    index.rows.reserve(rows.size());
    for (const auto& r : rows)
        index.rows.push_back({common::trim(r.number), common::trim(r.name)});
    std::set<std::pair<std::string, std::string>> ambiguous;
    for (const auto& r : index.rows) {
        std::string n = r.number;
        // Cuts one group per pass: 401/6/12 records 401/6 and then 401. A parent recorded this way
        // need not have a row of its own.
        for (auto slash = n.rfind('/'); slash != std::string::npos; slash = n.rfind('/')) {
            n.resize(slash);
            index.parents.insert(n);
        }
        const std::string norm = chart_norm(r.name);
        // A name made only of punctuation or legal forms normalises to nothing and gets no entry,
        // so a search for such a name finds nothing.
        if (norm.empty()) continue;
        const std::string root = _acc_root(r.number);
        auto& names = index.by_root[root];
        const auto [it, inserted] = names.emplace(norm, r.number);
        if (!inserted && it->second != r.number) ambiguous.emplace(root, norm);
    }
    // Clashing names are erased only after all rows are seen. Erasing at the first clash would let
    // a third account with the same name be inserted as if it were unique.
    for (const auto& [root, norm] : ambiguous) {
        index.by_root[root].erase(norm);
        index.ambiguous.push_back(root + ":" + norm);
    }
    // The set orders by root and then name, which differs from the order of the joined text:
    // "4011:X" sorts before "401:X" because "1" precedes ":".
    std::sort(index.ambiguous.begin(), index.ambiguous.end());
    return index;
}

bool chart_is_parent(const ChartIndex& index, std::string_view account) {
    return index.parents.count(common::trim(account)) > 0;
}

std::string chart_acc_problem(const ChartIndex* index, std::string_view account) {
    const std::string acc = common::trim(account);
    if (!index || acc.empty()) return {};
    // Comes before the row search, because a parent may also be listed as a row and would
    // otherwise pass as fine.
    if (index->parents.count(acc)) return "parent";
    const std::string root = _acc_root(acc);
    bool root_known = false;
    for (const auto& r : index->rows) {
        if (r.number == acc) return {};
        if (_acc_root(r.number) == root) root_known = true;
    }
    // An account is reported missing only if the chart has some row under its root. With 401/6
    // loaded, 401/9 gives "miss", while 602 gives empty text when no 602 row exists, as a chart
    // may cover just a few accounts.
    return root_known ? "miss" : "";
}

// Judged by the root alone: 302/5 and 3021 qualify, 300 and 3001 do not. The size check must
// precede the indexing of the third digit.
bool acc_is_stock(std::string_view account) {
    const std::string root = _acc_root(common::trim(account));
    return all_digits(root) && (root.size() == 3 || root.size() == 4) && root[0] == '3' &&
           root[1] == '0' && root[2] != '0';
}

long long _sub_no(std::string_view account) {
    const auto slash = account.find('/');
    if (slash == std::string_view::npos) return -1;
    const auto rest = account.substr(slash + 1);
    const auto part = rest.substr(0, rest.find('/'));
    if (!all_digits(part)) return 9999;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A group too large for the type sorts after every other sub-account.
    if (ec == std::errc::result_out_of_range) return LLONG_MAX;
    return value;
}

AccountGuess chart_guess_accounts(const ChartIndex* index) {
    AccountGuess guess;
    if (!index) return guess;
    for (const auto& rule : CHART_GUESS) {
        const ChartRow* best = nullptr;
        std::tuple<size_t, long long, size_t> best_rank;
        for (const auto& r : index->rows) {
            const std::string root = _acc_root(r.number);
            const auto pos = std::find(rule.roots.begin(), rule.roots.end(), root);
            if (pos == rule.roots.end() || index->parents.count(r.number)) continue;
            const std::string norm = chart_norm(r.name);
            auto has = [&](std::string_view w) { return norm.find(w) != std::string::npos; };
            if (!std::any_of(rule.words.begin(), rule.words.end(), has)) continue;
            if (std::any_of(rule.not_words.begin(), rule.not_words.end(), has)) continue;
            // Compared left to right: position of the root in the rule, then sub-account number,
            // then name length. For income, 703/2 ranks (0, 2, ...) and beats 702 with (1, -1,
            // ...), since the preferred root decides first.
            const std::tuple<size_t, long long, size_t> rank{
                static_cast<size_t>(pos - rule.roots.begin()), _sub_no(r.number),
                common::length_cp(norm)};
            // The strict comparison keeps the earlier row on a full tie.
            if (!best || rank < best_rank) {
                best = &r;
                best_rank = rank;
            }
        }
        // A rule without a match adds no entry, so results must be found by key and not by
        // position.
        if (best) guess.emplace_back(std::string(rule.key), best->number);
    }
    return guess;
}

std::string chart_lookup(const ChartIndex* index, std::string_view root, std::string_view name) {
    if (!index || name.empty()) return {};
    const auto names = index->by_root.find(std::string(root));
    if (names == index->by_root.end()) return {};
    const auto it = names->second.find(chart_norm(name));
    return it == names->second.end() ? std::string() : it->second;
}

}  // namespace tavrix::accounts
