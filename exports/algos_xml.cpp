// Algos XML: the period's documents as one batch ("опис") of debit/credit pairs, the
// counterparty side carrying the analytic levels, and the list of counterparties.

#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>

namespace tavrix::exports {
namespace {

// Gives a setting as text whatever its JSON type. A config that is not an object, a missing key
// and a null all give an empty text, which algos_from_config treats as not set.
std::string setting_text(const Json& config, const std::string& key) {
    if (!config.is_object()) return {};
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return {};
    if (it->is_string()) return common::trim(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    // is_number_integer also holds for unsigned values, so this test comes first; otherwise a
    // value above the long long range would be converted to the wrong number.
    if (it->is_number_unsigned()) return std::to_string(it->get<unsigned long long>());
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_number_float()) return common::format_double(it->get<double>());
    return common::trim(common::dump_json(*it, false));
}

// The returned pointer refers into s and lives as long as s does. Callers dereference it
// unchecked, so a key added to ALGOS_KEYS needs a case here too.
std::string* member(AlgosSettings& s, std::string_view key) {
    if (key == "podelenie") return &s.podelenie;
    if (key == "vid_dejnost") return &s.vid_dejnost;
    if (key == "sdelka_purchase") return &s.sdelka_purchase;
    if (key == "sdelka_sale") return &s.sdelka_sale;
    if (key == "opis_name") return &s.opis_name;
    return nullptr;
}

// Attributes are written in the order they were added. levels_text does no escaping, so values
// have to be fit for XML before they are put in.
struct Levels {
    std::vector<std::pair<std::string, std::string>> attrs;
};

std::string levels_text(const Levels& levels) {
    std::string out = "<Levels";
    for (const auto& [name, value] : levels.attrs)
        out += " " + name + "=\"" + value + "\"";
    return out + "/>";
}

// A row has no mark for debit or credit. document_rows therefore writes rows in pairs of equal
// amount, the debit row first, and that order must be kept.
std::string row_text(std::string_view account, double amount, const Levels& levels) {
    std::string out;
    out += "\t\t\t<Row>\n";
    out += "\t\t\t\t<Type>1</Type>\n";
    out += "\t\t\t\t<Acc>" + _ax(account) + "</Acc>\n";
    out += "\t\t\t\t" + levels_text(levels) + "\n";
    out += "\t\t\t\t<Sum>" + _anum(amount) + "</Sum>\n";
    out += "\t\t\t</Row>\n";
    return out;
}

std::string two(int v) {
    std::string out = std::to_string(v);
    return out.size() < 2 ? "0" + out : out;
}

}  // namespace

// Reads each key under its "algos_" prefix. An empty or blank value leaves the struct's own
// initial value in place.
AlgosSettings algos_from_config(const Json& config) {
    AlgosSettings s;
    for (std::string_view key : ALGOS_KEYS) {
        const std::string value = setting_text(config, "algos_" + std::string(key));
        if (!value.empty()) *member(s, key) = value;
    }
    return s;
}

// Works on a copy because member needs a settings object it may modify. The keys are written
// without the "algos_" prefix that algos_from_config looks for.
Json algos_json(const AlgosSettings& settings) {
    AlgosSettings copy = settings;
    Json out = Json::object();
    for (std::string_view key : ALGOS_KEYS)
        out[std::string(key)] = *member(copy, key);
    return out;
}

// A type not listed here, an empty one included, counts as "1".
std::string_view algos_doc_type(std::string_view doc_type) {
    if (doc_type == "debit") return "2";
    if (doc_type == "credit") return "3";
    if (doc_type == "protocol") return "9";
    return "1";
}

// The validity check has to come first, because the fixed positions for day, month and year assume
// a full ISO date. An invalid date becomes an empty text.
std::string _adate(std::string_view date) {
    if (!_iso_date_valid(date)) return {};
    return std::string(date.substr(8, 2)) + "." + std::string(date.substr(5, 2)) + "." +
           std::string(date.substr(0, 4));
}

// Writes at most two decimals without trailing zeros: 120.50 becomes "120.5" and 100.00 becomes
// "100". The point stops the stripping, so zeros of the whole part survive. A tiny negative such
// as -0.001 passes through "-0.00" and "-0" to "0", and so do NaN and infinity.
std::string _anum(double value) {
    if (!std::isfinite(value)) return "0";
    std::string text = common::fixed(value, 2);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0" || text.empty()) return "0";
    return text;
}

std::string _ax(std::string_view value) {
    return _mi_esc(value);
}

// Finds the client's name in the company book by comparing whole digit strings. Fewer than nine
// digits match nothing, which keeps an empty client from matching an entry without an EIK. The
// name only decorates the batch's title, so an exception here gives an empty text instead of
// stopping the export.
std::string _ime_na_firmata(std::string_view client, const Json& config) {
    try {
        const std::string digits = counterparties::_digits(client);
        if (digits.size() < 9) return {};
        for (const auto& entry : counterparties::_company_book(config)) {
            if (counterparties::_digits(common::json_text(entry, "eik")) == digits) {
                return common::substr_cp(common::trim(common::json_text(entry, "name")), 0, 40);
            }
        }
    } catch (const std::exception&) {
    }
    return {};
}

// tm_mon counts months from 0 and tm_year counts years from 1900, hence the two additions.
std::string _algos_stamp(const std::tm& now) {
    return two(now.tm_mday) + "." + two(now.tm_mon + 1) + "." + std::to_string(now.tm_year + 1900) +
           " " + two(now.tm_hour) + ":" + two(now.tm_min) + ":" + two(now.tm_sec);
}

namespace {

// The settings of a batch: each given non-empty value over the defaults.
AlgosSettings merged_settings(const std::optional<AlgosSettings>& given) {
    AlgosSettings st = ALGOS_DEFAULTS;
    if (given) {
        AlgosSettings copy = *given;
        for (std::string_view key : ALGOS_KEYS) {
            const std::string& value = *member(copy, key);
            if (!value.empty()) *member(st, key) = value;
        }
    }
    return st;
}

// A document the batch books, with its counterparty and its direction.
struct Booked {
    // Points into the results vector passed to batch_of and owns nothing, so that vector must stay
    // alive and unchanged while the batch is in use.
    const run::FileResult* result;
    Party party;
    bool sale;
};

// What goes into a batch: the documents booked, the counterparties (EIK -> name and VAT number),
// the latest month "YYYYMM" of the documents, and how many were skipped (besides the admission's
// reasons, a counterparty without an EIK).
struct Batch {
    std::vector<Booked> booked;
    std::map<std::string, std::pair<std::string, std::string>> elements;
    std::string period;
    std::size_t skipped = 0;
};

Batch batch_of(const std::vector<run::FileResult>& results, std::string_view client) {
    Batch batch;
    for (const auto& r : results) {
        const auto& f = r.fields;
        std::string d;
        const Admission admission = _admission(r, client, &d);
        // A result that is never admitted is dropped without being counted, while a skipped one
        // shows up in the count returned to the caller.
        if (admission == Admission::never) continue;
        if (admission == Admission::skipped) {
            ++batch.skipped;
            continue;
        }
        const bool sale = d == invoice::DIR_SALE;
        Party party = _party(f, sale);
        if (party.eik.empty()) {
            ++batch.skipped;
            continue;
        }
        // The map keeps one entry per EIK, and a later document replaces the name and VAT number
        // of an earlier one. This has to precede the push_back below, which moves the party away.
        batch.elements[party.eik] = {party.name, party.vat_number};
        std::string month = f.date.substr(0, 4) + f.date.substr(5, 2);
        // Year and month have a fixed width, so comparing the texts finds the latest month, and
        // the empty initial period is below any month.
        if (month > batch.period) batch.period = month;
        batch.booked.push_back({&r, std::move(party), sale});
    }
    return batch;
}

// The rows of one document: a sale's counterparty against income and VAT; a purchase's expense
// (split across the accounts of its confirmed lines when it has them) and VAT against the
// counterparty. Amounts carry the document type's sign.
std::string document_rows(const Booked& b, const accounts::DefaultAccounts& acc,
                          const AlgosSettings& st, std::string_view client,
                          const SplitSource& splits) {
    const auto& f = b.result->fields;
    const double s = invoice::_sign(f.doc_type);
    // The sign goes in before the base is taken: magnitudes 120 and 20 with sign -1 give -120, -20
    // and a base of -100.
    const double total = common::round2(_magnitude(f.amount_total, f.doc_type) * s);
    const double vat = common::round2(_magnitude(f.vat, f.doc_type) * s);
    const double base = common::round2(total - vat);
    const std::string own = common::trim(f.account);
    const std::string cp_acc = b.sale ? acc.customer : acc.supplier;
    const std::string other = !own.empty() ? own : (b.sale ? acc.income : acc.expense);
    const std::string vat_acc = b.sale ? acc.vat_sale : acc.vat_purchase;
    const std::string deal = b.sale ? st.sdelka_sale : st.sdelka_purchase;
    const std::string number = common::trim(f.invoice_number);
    const std::string date = _adate(f.date);

    // The plain levels go on the income, expense and VAT rows, the cp levels on the counterparty's
    // rows. Without podelenie the plain levels stay empty and print as a bare Levels element.
    Levels plain, cp;
    if (!st.podelenie.empty()) plain.attrs.push_back({"A1", _ax(st.podelenie)});
    std::vector<std::string> cp_values;
    if (!st.podelenie.empty()) cp_values.push_back(_ax(st.podelenie));
    cp_values.push_back(_ax(b.party.eik));
    cp_values.push_back(_ax(number));
    cp_values.push_back(date);
    cp_values.push_back(_ax(st.vid_dejnost));
    // Levels are numbered by position, so podelenie shifts the rest: with it the EIK is A2, the
    // number A3, the date A4 and vid_dejnost A5; without it they are A1 to A4. An empty value
    // still holds its place.
    for (size_t i = 0; i < cp_values.size(); ++i)
        cp.attrs.push_back({"A" + std::to_string(i + 1), cp_values[i]});
    cp.attrs.push_back({"N1", std::string(algos_doc_type(f.doc_type))});
    cp.attrs.push_back({"N2", _ax(deal)});

    std::string rows;
    if (b.sale) {
        rows += row_text(cp_acc, base, cp);
        rows += row_text(other, base, plain);
        // VAT is booked as a pair of its own against the counterparty, and a document without VAT
        // gets no such pair.
        if (vat != 0.0) {
            rows += row_text(cp_acc, vat, cp);
            rows += row_text(vat_acc, vat, plain);
        }
        return rows;
    }
    const std::optional<LineSplit> split = _split_of(splits, *b.result, client);
    // Splits are matched against the positive base, so the sign is multiplied out here and put
    // back on each part: a credit base of -100 is split as 100, and a part of 60 is booked as -60.
    const double unsigned_base = common::round2(base * s);
    const auto postings =
        _split_postings(razbivki_kum_osnovata(split, unsigned_base), unsigned_base, other);
    if (postings) {
        for (const auto& p : *postings) {
            const double part = common::round2(p.amount * s);
            // After rounding to cents this drops only parts of zero, which would otherwise add an
            // empty pair.
            if (std::fabs(part) < 0.005) continue;
            rows += row_text(p.account, part, plain);
            rows += row_text(cp_acc, part, cp);
        }
    } else {
        // Without usable postings the whole base goes to one account, the document's own or else
        // the default expense.
        rows += row_text(other, base, plain);
        rows += row_text(cp_acc, base, cp);
    }
    if (vat != 0.0) {
        rows += row_text(vat_acc, vat, plain);
        rows += row_text(cp_acc, vat, cp);
    }
    return rows;
}

// One <Document> of the batch around its rows.
std::string document_block(const Booked& b, const std::string& opis, const std::string& rows) {
    const auto& f = b.result->fields;
    const std::string number = common::trim(f.invoice_number);
    const std::string date = _adate(f.date);
    std::string block = "\t\t<Document DocNum=\"" + _ax(number) + "\" DateDoc=\"" + date +
                        "\" DateAcc=\"" + date + "\" FolderNum=\"1\" FolderName=\"" + _ax(opis) +
                        "\" Text=\"" + _ax(common::substr_cp(b.party.name, 0, 60)) +
                        "\" Text2=\"\">\n";
    block += rows;
    block += "\t\t</Document>\n";
    return block;
}

// The whole file: the batch's header, its documents and the list of counterparties.
std::string batch_text(const std::string& stamp, const std::string& opis, const std::string& period,
                       const std::vector<std::string>& blocks, const Batch& batch) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<!--XML Export from TAVRIX-->\n";
    text += "<AsTransferFile MadeOn=\"" + stamp + "\" OpisName=\"" + _ax(opis) +
            "\" ASUser=\"Tavrix\" PeriodYearMonth=\"" + period + "\" OpisCreated=\"" + stamp +
            "\" OpisLastChange=\"" + stamp + "\" Auto=\"1\">\n";
    text += "\t<Docs>\n";
    // An empty batch still gets its Docs element, with a blank line inside.
    if (blocks.empty()) text += "\n";
    for (const auto& b : blocks)
        text += b;
    text += "\t</Docs>\n";
    text += "\t<Noms>\n";
    text += "\t\t<Nom IDNom=\"1\" Name=\"Контрагент\">\n";
    // The map yields counterparties sorted by EIK. The EIK serves as both ID and D1, the VAT
    // number as D2, and D3 to D9 are written empty.
    for (const auto& [eik, nv] : batch.elements) {
        text += "\t\t\t<Element ID=\"" + _ax(eik) + "\" Name=\"" + _ax(nv.first) + "\" D1=\"" +
                _ax(eik) + "\" D2=\"" + _ax(nv.second) + "\"";
        for (int i = 3; i <= 9; ++i)
            text += " D" + std::to_string(i) + "=\"\"";
        text += "/>\n";
    }
    text += "\t\t</Nom>\n";
    text += "\t</Noms>\n";
    text += "</AsTransferFile>\n";
    return text;
}

// The text with every line ending in CR LF.
std::string with_crlf(const std::string& text) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

}  // namespace

// Collects the whole batch before writing any XML, because the period, and through it the default
// batch name repeated in each document, depends on all booked documents.
Written export_algos_xml(const std::vector<run::FileResult>& results, const fs::path& out,
                         std::string_view client,
                         const std::optional<accounts::DefaultAccounts>& given,
                         const std::optional<AlgosSettings>& given_settings, const std::tm& now,
                         const Json& config, const SplitSource& splits) {
    const accounts::DefaultAccounts acc = _accounts_or_defaults(given);
    const AlgosSettings st = merged_settings(given_settings);
    const Batch batch = batch_of(results, client);
    // Without a document the batch's period is the month of the export.
    const std::string period = batch.period.empty()
                                   ? std::to_string(now.tm_year + 1900) + two(now.tm_mon + 1)
                                   : batch.period;
    // A configured name is used as it is. Otherwise the name is "Tavrix" and the period, followed
    // by the firm's name if the company book has it.
    std::string opis = st.opis_name;
    if (opis.empty()) {
        opis = "Tavrix " + period;
        const std::string firm = _ime_na_firmata(client, config);
        if (!firm.empty()) opis += " · " + firm;
    }
    std::vector<std::string> blocks;
    for (const auto& b : batch.booked)
        blocks.push_back(document_block(b, opis, document_rows(b, acc, st, client, splits)));
    write_export_bytes(out, with_crlf(batch_text(_algos_stamp(now), opis, period, blocks, batch)));
    // Each booked document gives one block, so the number of blocks is the number of documents
    // written.
    return Written{out, blocks.size(), batch.skipped};
}

}  // namespace tavrix::exports
