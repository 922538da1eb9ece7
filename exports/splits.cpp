// Where the writers take line splits from, how they post them, and the small value helpers that
// the Microinvest, Algos and pre-check code share.

#include "common/amount.h"
#include "exports/exports_private.h"

#include <cmath>

namespace tavrix::exports {

// Supplies line splits by account, turns a split into ordered postings that add up to the
// document's base, and holds small checks on dates and default accounts. A SplitSource delivers a
// LineSplit, and _split_postings then reconciles it with the base. The functions share no state,
// so they can be called in any order.
SplitSource default_split_source() {
    return [](const run::FileResult& result, std::string_view client) {
        return lines::razbivki_za_dokumenta(result.src, result.fields.eik, client);
    };
}

std::optional<std::vector<SplitPosting>> _split_postings(const std::optional<LineSplit>& aligned,
                                                         double base, std::string_view general) {
    if (!aligned || aligned->empty()) return std::nullopt;
    double covered = 0.0;
    for (const auto& [account, amount] : *aligned)
        covered += amount;
    covered = common::round2(covered);
    // The rest is compared in whole cents: lines that exceed the base by exactly one cent are
    // still posted, whatever the binary noise of the subtraction.
    const double rest = common::round2(base - covered);
    // Lines above the base by more than a cent cannot be its split, so the caller gets no
    // postings.
    if (rest < -0.01) return std::nullopt;
    LineSplit amounts = *aligned;
    const std::string general_account(general);
    // The general account absorbs the difference. With base 100.00 and lines of 60.00 on another
    // account and 30.00 on the general one, rest is 10.00 and the general account becomes 40.00.
    // Lines of 100.01 leave -0.01 there.
    if (std::fabs(rest) > 0.005) {
        const auto it = amounts.find(general_account);
        const double own = it == amounts.end() ? 0.0 : it->second;
        amounts[general_account] = common::round2(own + rest);
    }
    std::vector<SplitPosting> out;
    // The general account goes first when it has an amount; the others follow in the split's own
    // order.
    if (const auto it = amounts.find(general_account); it != amounts.end()) {
        out.push_back({it->first, it->second});
    }
    for (const auto& [account, amount] : amounts) {
        if (account != general_account) out.push_back({account, amount});
    }
    return out;
}

bool _iso_date_valid(std::string_view date) {
    // The length is tested first because the indexing below relies on it.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (date[i] < '0' || date[i] > '9') return false;
    }
    const int year =
        (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    const int month = (date[5] - '0') * 10 + (date[6] - '0');
    const int day = (date[8] - '0') * 10 + (date[9] - '0');
    // The month must be in range before it indexes DAYS.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 passes, while 1900-02-29 fails because 1900 divides by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : DAYS[month - 1];
    return day <= last;
}

accounts::DefaultAccounts _accounts_or_defaults(
    const std::optional<accounts::DefaultAccounts>& given) {
    accounts::DefaultAccounts out = accounts::MI_DEFAULT_ACCOUNTS;
    if (!given) return out;
    for (std::string_view key : accounts::ACCOUNT_KEYS) {
        const std::string* value = given->member(key);
        // An empty account in the given set keeps its default, so a partly filled set is fine.
        if (value && !value->empty()) *out.member(key) = *value;
    }
    return out;
}

}  // namespace tavrix::exports
