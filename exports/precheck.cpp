// The pre-check before an export: the ledger accounts that will enter the file and that an
// accounting program would likely refuse (a parent account, an account missing from the client's
// chart, a stock account of class 30).

#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrix::exports {
namespace {

// Checks the accounts that documents would post to and gathers the doubtful ones by account, each
// with a count, the place of use and sample labels. Both public functions choose a path by format:
// one format gets an empty answer, the ledgers get their own check, and the others go through
// precheck_with. They differ in the chart, which one receives and the other loads itself. Errors
// do not leave as exceptions once the checks run; they are collected as texts and returned beside
// the findings under "greshka".
constexpr std::string_view WHERE_HEAD = "глава";
constexpr std::string_view WHERE_LINES = "редове";

// One per account. The count grows with each posting checked, so a document can add more than one;
// the set keeps each place once, and kojo stops at six labels.
struct Finding {
    int n = 0;
    std::set<std::string> kade;
    std::vector<std::string> kojo;
};
using Findings = std::map<std::string, Finding>;

// The map is ordered, so accounts come out sorted as text and the answer does not depend on the
// order of the documents.
Json findings_json(const Findings& findings) {
    Json list = Json::array();
    for (const auto& [code, f] : findings) {
        Json kade = Json::array();
        for (const auto& k : f.kade)
            kade.push_back(k);
        list.push_back(Json{{"code", code}, {"n", f.n}, {"kade", kade}, {"kojo", f.kojo}});
    }
    return list;
}

void add(Findings& findings, const std::string& code, std::string_view where,
         const std::string& label) {
    Finding& f = findings[code];
    ++f.n;
    f.kade.insert(std::string(where));
    if (f.kojo.size() < 6) f.kojo.push_back(label);
}

// Has the same four keys as a full answer, so the caller reads one shape whether or not anything
// was checked.
Json empty_answer(const std::string& greshka) {
    return Json{{"parent", Json::array()},
                {"miss", Json::array()},
                {"stock", Json::array()},
                {"greshka", greshka}};
}

}  // namespace

// Repeats are dropped and the first occurrence keeps its place. With a limit of 2, the failures A,
// B, A, C give A and B and a mention of 1 more. No failures give an empty text, so a filled
// "greshka" means the check is incomplete.
std::string _greshka_tekst(const std::vector<std::string>& failures, size_t limit) {
    std::vector<std::string> distinct;
    for (const auto& f : failures) {
        if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
    }
    if (distinct.empty()) return {};
    std::string out =
        "Проверката не можа да мине докрай — на тези документи сметките НЕ са проверени: ";
    for (size_t i = 0; i < distinct.size() && i < limit; ++i) {
        if (i > 0) out += "; ";
        out += distinct[i];
    }
    if (distinct.size() > limit) out += "; и още " + std::to_string(distinct.size() - limit);
    return out;
}

namespace {

// The failures come in by value because a caller may already have some, such as a chart that did
// not load, and this function adds its own. The chart may be null and is handed on as it is.
Json precheck_with(const std::vector<run::FileResult>& results, std::string_view client,
                   const Json& config, std::string_view format, const accounts::ChartIndex* chart,
                   const SplitSource& splits, std::vector<std::string> failures) {
    try {
        const accounts::DefaultAccounts acc = accounts::mi_accounts_from_config(config);
        // Only the Microinvest XML posts line splits; every other format books the document's
        // own account, so that is the account to check there.
        const bool posts_splits = format == "microinvest";
        Findings parent, miss, stock;
        for (const auto& r : results) {
            const auto& f = r.fields;
            // The two tests here and the direction test leave out documents with no usable
            // booking: duplicates, proformas, and those without a date, a total or a clear
            // direction.
            if (r.is_duplicate || f.doc_type == "proforma") continue;
            if (common::trim(f.date).empty() || !f.amount_total) continue;
            const std::string d = counterparties::classify_direction(f, client);
            if (d != invoice::DIR_SALE && d != invoice::DIR_PURCHASE) continue;
            const bool sale = d == invoice::DIR_SALE;
            // Built from absolute values, so a total of -120 with VAT of -20 gives the same 100 as
            // the positive pair.
            const double base =
                common::round2(std::fabs(*f.amount_total) - std::fabs(f.vat.value_or(0.0)));
            const std::string own_set = common::trim(f.account);
            // A blank account falls back on the configured default for the direction, so defaults
            // are checked like accounts set by hand.
            const std::string own = !own_set.empty() ? own_set : (sale ? acc.income : acc.expense);

            std::optional<std::vector<SplitPosting>> postings;
            if (posts_splits && !sale && splits) {
                try {
                    // Lines carry the document's own signs while the base is a magnitude: the
                    // split is turned to the base's sign before the two are compared.
                    postings =
                        _split_postings(razbivki_kum_osnovata(splits(r, client), base), base, own);
                } catch (const std::exception& e) {
                    // A split that fails for one document is noted under its file name, and the
                    // check goes on with the document's own account.
                    failures.push_back(r.src.filename().string() + ": " + e.what());
                    postings.reset();
                }
            }
            std::vector<std::pair<std::string, std::string_view>> used;  // account, where
            if (postings) {
                for (const auto& p : *postings) {
                    // A posting to the document's own account is reported as coming from the head,
                    // even when it is part of a split.
                    used.push_back({p.account, p.account == own ? WHERE_HEAD : WHERE_LINES});
                }
            } else if (!own.empty()) {
                used.push_back({own, WHERE_HEAD});
            }

            std::string label = common::substr_cp(
                f.supplier.empty() ? r.src.filename().string() : f.supplier, 0, 40);
            if (const std::string number = common::trim(f.invoice_number); !number.empty()) {
                label += " № " + number;
            }
            for (const auto& [account, where] : used) {
                const std::string problem = accounts::chart_acc_problem(chart, account);
                // The order matters, as an account is filed under one heading only: a stock
                // account that is missing from the chart appears under "miss" and not under
                // "stock".
                if (problem == "parent") {
                    add(parent, account, where, label);
                } else if (problem == "miss") {
                    add(miss, account, where, label);
                } else if (accounts::acc_is_stock(account)) {
                    add(stock, account, where, label);
                }
            }
        }
        return Json{{"parent", findings_json(parent)},
                    {"miss", findings_json(miss)},
                    {"stock", findings_json(stock)},
                    {"greshka", _greshka_tekst(failures)}};
    } catch (const std::exception& e) {
        // Findings gathered so far are dropped. The lists come back empty together with a filled
        // "greshka", which tells this case from a check that found nothing.
        failures.push_back(e.what());
        return empty_answer(_greshka_tekst(failures));
    }
}

}  // namespace

namespace {

// The ledgers book no accounts: their check is about periods, numbers, rates and suppliers.
Json precheck_nra(const std::vector<run::FileResult>& results, std::string_view client,
                  const Json& config) {
    // Adds the key "nra" to the usual shape. After a failure it is still there as an empty array,
    // so the caller need not test for it.
    try {
        Json answer = empty_answer("");
        answer["nra"] = nra_precheck(results, client, config);
        return answer;
    } catch (const std::exception& e) {
        Json answer = empty_answer(_greshka_tekst({e.what()}));
        answer["nra"] = Json::array();
        return answer;
    }
}

}  // namespace

Json precheck_results(const std::vector<run::FileResult>& results, std::string_view client,
                      const Json& config, std::string_view format,
                      const accounts::ChartIndex* chart, const SplitSource& splits) {
    if (format == "algos") return empty_answer("");
    if (format == "nra") return precheck_nra(results, client, config);
    // The chart belongs to the caller and is only read during the call; no failures are known at
    // this point.
    return precheck_with(results, client, config, format, chart, splits, {});
}

Json precheck_lines(const std::vector<run::FileResult>& results, std::string_view client,
                    const Json& config, std::string_view format, const SplitSource& splits) {
    if (format == "algos") return empty_answer("");
    if (format == "nra") return precheck_nra(results, client, config);
    std::vector<std::string> failures;
    // Declared outside the try block because precheck_with is given a pointer into it, which has
    // to stay valid until that call returns.
    std::optional<accounts::ChartIndex> chart;
    try {
        const std::string eik = accounts::client_number(std::nullopt, client, config);
        // Without a client number there is no chart to look up, and this is not recorded as a
        // failure.
        if (!eik.empty()) chart = accounts::chart_get(eik);
    } catch (const std::exception& e) {
        // The check goes on without a chart: the stock test does not use it, and the message shows
        // the user why the result is partial.
        failures.push_back(std::string("сметкопланът не можа да се зареди (") + e.what() + ")");
    }
    return precheck_with(results, client, config, format, chart ? &*chart : nullptr, splits,
                         std::move(failures));
}

}  // namespace tavrix::exports
