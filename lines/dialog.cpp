// The lines dialog's operations on one row: showing the lines with their remembered accounts,
// learning accounts, reading a scan's lines by the service and suggesting accounts.

#include "common/amount.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "lines/lines_private.h"
#include "run/run.h"
#include "stores/stores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <variant>

namespace tavrix::lines {
namespace {

// The answer that carries this text also sets `can_ai`; `lines_answer` picks it over NOTE_NO_LINES
// only when the extraction gave no lines and marked the document "скан".
constexpr std::string_view NOTE_SCAN =
    "Сканиран документ или снимка — позициите не се четат наготово от файла. Мога да ги прочета "
    "с AI:";
constexpr std::string_view NOTE_NO_LINES = "Не намерих редове в този документ.";
constexpr std::string_view NOTE_AI_NOTHING =
    "AI не намери позиции на този документ. Ако сканът е блед или крив, опитай с по-добро копие.";
constexpr std::string_view MSG_NO_PAGES = "Не можах да превърна страниците в изображения.";
constexpr std::string_view MSG_NO_CHART =
    "Няма зареден сметкоплан за тази фирма — предложенията идват от него.";
constexpr std::string_view MSG_NO_OFFERED =
    "В плана няма сметки за артикули и разходи (групи 20–32, 60–61).";
constexpr std::string_view MSG_NO_SUGGEST_ENDPOINT =
    "Сървърът още няма тази функция. Табло → „Качи сървъра“, после пробвай пак.";

// Prefixes matched against the digits of an account number: "304" falls under "30" and "602" under
// "60", while "401" matches none. MSG_NO_OFFERED spells these groups out for the user, so a change
// here needs that text changed too.
constexpr std::string_view OFFERED_GROUPS[] = {"20", "21", "22", "30", "31", "32", "60", "61"};

// The failure shape shared by the dialog's operations. `suggest_lines` looks for the "error" key
// to recognise a failed `get_lines`, so the key must stay the same.
Json error_record(std::string message) {
    return Json{{"error", std::move(message)}};
}

// Text of a value as the page or the service sends it: text as is, null as empty, a number in
// its JSON form.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_number() || value.is_boolean()) return value.dump();
    return {};
}

// A whole number sent as a number or as text; none otherwise.
std::optional<long long> whole_number(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float counts only when it has no fraction: 3.0 gives 3, 3.5 gives none. The finite
        // test and the 1e15 bound keep the cast inside the range of `long long`; converting a
        // value outside it would be undefined.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return static_cast<long long>(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        // Fifteen characters hold at most fifteen digits, which fit a `long long`, so `std::stoll`
        // below cannot throw for range.
        if (text.empty() || text.size() > 15) return std::nullopt;
        std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
        // A lone sign has no digits and would make `std::stoll` throw, so it is turned away here.
        if (i == text.size()) return std::nullopt;
        for (std::size_t j = i; j < text.size(); ++j) {
            if (text[j] < '0' || text[j] > '9') return std::nullopt;
        }
        return std::stoll(text);
    }
    return std::nullopt;
}

// White-space runs as one space, trimmed.
std::string squeeze(std::string_view text) {
    std::string out;
    bool space = false;
    for (char32_t cp : common::to_u32(text)) {
        if (common::is_space(cp)) {
            space = true;
            continue;
        }
        // The pending space is written only when another visible character follows and something
        // is already in `out`. That drops spaces at both ends without a separate trim: "  a   b "
        // becomes "a b".
        if (space && !out.empty()) out += ' ';
        space = false;
        out += common::to_utf8(std::u32string(1, cp));
    }
    return out;
}

// The extension in lower case without its dot, so "Scan.PDF" gives "pdf"; empty for a name without
// an extension.
std::string ending(const std::filesystem::path& path) {
    std::string ext = common::to_lower(path.extension().string());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

// Builds the dialog's answer. Without lines it is a short record with an empty array and a note;
// otherwise every line gets its account fields, and the sum of the lines is set beside the
// document's base so that the two can be compared.
Json lines_answer(const run::FileResult& row, std::string_view client, const Extracted& found) {
    if (found.lines.empty()) {
        if (found.kak == "скан") {
            return Json{{"lines", Json::array()}, {"can_ai", true}, {"note", NOTE_SCAN}};
        }
        return Json{{"lines", Json::array()}, {"note", NOTE_NO_LINES}};
    }
    const Json config = stores::load_config();
    Json lines = Json::array();
    double sbor = 0.0;
    for (const Line& line : found.lines) {
        Json item = line_json(line);
        // An empty "smetka" marks a line without an account; `suggest_lines` asks the service
        // about those lines only.
        item["smetka"] = line_account(config, client, row.fields.eik, line);
        // Always present but empty here; `suggest_lines` fills it in on the same answer, apart
        // from "smetka", so a suggestion is never mistaken for an account already in place.
        item["predlojena"] = "";
        lines.push_back(std::move(item));
        sbor += line.stoinost;
    }
    // Adding doubles leaves binary residue (0.1 + 0.2 is not exactly 0.3), so the sum is rounded
    // to cents before it is shown and compared with the equally rounded base.
    sbor = common::round2(sbor);
    std::optional<double> osnova;
    // The base is derived as total minus VAT, with a missing VAT taken as zero: 120.00 with VAT
    // 20.00 gives 100.00, and without a VAT value 120.00. A missing total leaves no base, and
    // "osnova" goes out as null.
    if (row.fields.amount_total) {
        osnova = common::round2(*row.fields.amount_total - row.fields.vat.value_or(0.0));
    }
    Json out = Json::object();
    out["lines"] = std::move(lines);
    out["kak"] = found.kak;
    out["sbor"] = sbor;
    out["osnova"] = osnova ? Json(*osnova) : Json();
    out["ot_ai"] = found.kak == "AI";
    out["vrazva_se"] = _vrazva_se(sbor, osnova);
    out["supplier"] = row.fields.supplier;
    out["eik"] = row.fields.eik;
    // Tells the page whether the client has a chart of accounts; without one `suggest_lines` can
    // only answer MSG_NO_CHART.
    out["chart"] = accounts::chart_get(client).has_value();
    out["note"] = "";
    return out;
}

// Stores `account` (trimmed; empty removes) under each line's key in one save of the settings.
bool remember(std::string_view client, std::string_view eik,
              const std::vector<std::pair<const Line*, std::string>>& changes) {
    // All changes go through one `update_config` call, whose result is passed on; the callers
    // report false as MSG_NOT_SAVED. The `Line` pointers in `changes` are read inside the
    // callback, so the vector they point into must outlive this call.
    return stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        Json memory = Json::object();
        // Starts from the stored accounts so that entries for other lines survive the save. A
        // stored value that is not an object is replaced by a fresh one.
        if (const auto it = config.find(LINE_MEMORY_KEY); it != config.end() && it->is_object())
            memory = *it;
        for (const auto& [line, account] : changes) {
            // The key comes from the client, the issuer's EIK and the line's code and name, not
            // from its number. Lines with the same key therefore share one account, and the last
            // change in the list wins.
            const std::string key = red_klyuch(client, eik, line->kod, line->ime);
            if (account.empty()) {
                memory.erase(key);
            } else {
                memory[key] = account;
            }
        }
        config[LINE_MEMORY_KEY] = std::move(memory);
    });
}

// A service line as a line record; none when it is to be dropped.
std::optional<Line> service_line(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    // A missing key reads as null, so absent and null members take the same path below.
    const auto member = [&](std::string_view key) {
        const auto it = item.find(key);
        return it == item.end() ? Json() : *it;
    };
    Line line;
    line.ime = squeeze(value_text(member("ime")));
    const auto stoinost = _red_num(member("stoinost"));
    // A name and a finite amount are the minimum for a line; anything less is dropped. Quantity
    // and price are optional, and a non-finite one is merely cleared further down while the line
    // stays.
    if (line.ime.empty() || !stoinost || !std::isfinite(*stoinost)) return std::nullopt;
    if (_red_sbor_ne_e_pozicia(line.ime)) return std::nullopt;
    line.stoinost = *stoinost;
    line.kolichestvo = _red_num(member("kolichestvo"));
    line.cena = _red_num(member("cena"));
    if (line.kolichestvo && !std::isfinite(*line.kolichestvo)) line.kolichestvo.reset();
    if (line.cena && !std::isfinite(*line.cena)) line.cena.reset();
    if (line.kolichestvo && line.cena) {
        const double product = common::round2(*line.kolichestvo * *line.cena);
        // The allowed gap is 1 % of the amount but at least 0.05. For an amount of 200.00 it is
        // 2.00, so 3 × 66.00 = 198.00 still passes; for 3.00 it is 0.05. The added 1e-9 keeps a
        // gap exactly on the limit from failing through floating-point error. A mismatch only
        // clears `ok`, it does not drop the line, and without both factors `ok` keeps its default.
        const double allowed = std::max(0.05, 0.01 * std::fabs(line.stoinost));
        line.ok = std::fabs(product - line.stoinost) <= allowed + 1e-9;
    }
    line.kod = common::trim(value_text(member("kod")));
    line.mqrka = common::trim(value_text(member("mqrka")));
    return line;
}

// Shrunk images in page order, still as raw bytes; `read_lines_ai` encodes them to base64 when it
// builds the request.
struct Images {
    std::vector<std::string> data;
    std::string media_type;
};

// The document's images for the line reading, or the error text for the dialog.
std::variant<Images, std::string> prepare_images(const std::filesystem::path& src) {
    Images images;
    try {
        const std::string ext = ending(src);
        std::vector<run::ShrunkImage> shrunk;
        if (ext == "pdf") {
            const auto pages = run::_pdf_page_pngs(src, AI_MAX_PAGES);
            // Must come before `shrunk.front()` below, which is undefined on an empty vector.
            if (pages.empty()) return std::string(MSG_NO_PAGES);
            for (const auto& page : pages)
                shrunk.push_back(run::_shrink_image(page, "image/png"));
        } else {
            const std::string_view mime = run::vision_mime(ext);
            // An empty media type means the ending is not one the service can be sent, and the
            // message names it to the user.
            if (mime.empty()) {
                return "Форматът ." + ext + " не се чете от AI (ползвай PDF, JPG или PNG).";
            }
            const auto bytes = common::read_text_file(src);
            if (!bytes) return std::string("Не можах да подготвя изображенията (OSError).");
            shrunk.push_back(run::_shrink_image(*bytes, mime));
        }
        // One media type goes with all the images: the first page's (all pages share it unless
        // one of them could not be re-encoded).
        images.media_type = shrunk.front().media_type;
        for (auto& image : shrunk)
            images.data.push_back(std::move(image.data));
        return images;
    } catch (const run::PdfError&) {
        // The specific handlers have to precede the general one: `filesystem_error` is itself a
        // `std::exception`, and the last handler would swallow it and lose the kind of failure
        // shown in brackets.
        return std::string("Не можах да подготвя изображенията (PdfError).");
    } catch (const std::filesystem::filesystem_error&) {
        return std::string("Не можах да подготвя изображенията (OSError).");
    } catch (const std::exception&) {
        return std::string("Не можах да подготвя изображенията (Error).");
    }
}

// The lines of a row's document by the single path, or none when the row's file gives none.
std::vector<Line> document_lines(const run::FileResult& row) {
    return redove_za_dokument(row.src).lines;
}

}  // namespace

// Collects the accounts the service may choose from, in chart order, as number and name pairs.
// `suggest_lines` sends this list and later accepts only numbers found in it.
Json _smetki_za_predlozhenie(const accounts::ChartIndex& chart) {
    Json out = Json::array();
    for (const auto& row : chart.rows) {
        // The cap counts accepted accounts, not chart rows looked at, so skipped rows do not use
        // it up.
        if (out.size() >= SUGGEST_MAX_ACCOUNTS) break;
        // Only the digits are compared with the groups, so a number written "60-2/1" is tested as
        // "6021" and matches "60". The answer still carries the number as the chart writes it.
        std::string digits;
        for (char c : row.number) {
            if (c >= '0' && c <= '9') digits += c;
        }
        const bool offered = std::any_of(std::begin(OFFERED_GROUPS), std::end(OFFERED_GROUPS),
                                         [&](std::string_view g) { return digits.starts_with(g); });
        // An account that has sub-accounts is left out, so that only the lowest level is offered.
        if (!offered || accounts::chart_is_parent(chart, row.number)) continue;
        out.push_back(Json{{"nomer", row.number}, {"ime", row.name}});
    }
    return out;
}

// Turns any standard exception into an error record, so the callers in this code can test the
// result instead of catching.
Json get_lines(const run::FileResult& row, std::string_view client) {
    try {
        return lines_answer(row, client, redove_za_dokument(row.src));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: lines of a document not shown: %s\n", e.what());
        return error_record("Вътрешна грешка. Опитай отново.");
    }
}

// Reads the document's lines again and finds the one numbered `n`, because the account is
// remembered under the line's code and name, which the page does not send. An empty account
// removes the remembered one. An unusable or unknown number gives a plain "ok": false.
Json set_line_account(const run::FileResult& row, std::string_view client, const Json& n,
                      const Json& account) {
    try {
        const auto number = whole_number(n);
        if (!number) return Json{{"ok", false}};
        const std::vector<Line> lines = document_lines(row);
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const Line& line) { return line.n == *number; });
        if (it == lines.end()) return Json{{"ok", false}};
        const std::string text = common::trim(value_text(account));
        if (!remember(client, row.fields.eik, {{&*it, text}})) {
            return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
        }
        return Json{{"ok", true}};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: line account not stored: %s\n", e.what());
        return Json{{"ok", false}};
    }
}

// Gives every line of the document the same account in one save; an empty account clears them all.
// "broj" counts lines, not stored entries: three lines of which two share a key give 3, though
// only two entries are written.
Json smetka_na_vsichki_redove(const run::FileResult& row, std::string_view client,
                              const Json& account) {
    try {
        const std::vector<Line> lines = document_lines(row);
        if (lines.empty()) return Json{{"ok", false}, {"broj", 0}};
        const std::string text = common::trim(value_text(account));
        std::vector<std::pair<const Line*, std::string>> changes;
        for (const Line& line : lines)
            changes.emplace_back(&line, text);
        if (!remember(client, row.fields.eik, changes)) {
            return Json{{"ok", false}, {"broj", 0}, {"error", std::string(stores::MSG_NOT_SAVED)}};
        }
        return Json{{"ok", true}, {"broj", lines.size()}};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: line accounts not stored: %s\n", e.what());
        return Json{{"ok", false}, {"broj", 0}};
    }
}

// Stores the accounts of many lines at once from `[n, account]` pairs. Malformed pairs, unknown
// numbers and blank accounts are skipped without failing the rest.
Json confirm_lines(const run::FileResult& row, std::string_view client, const Json& pairs) {
    try {
        const std::vector<Line> lines = document_lines(row);
        std::map<long long, const Line*> by_n;
        for (const Line& line : lines)
            by_n.emplace(line.n, &line);
        std::vector<std::pair<const Line*, std::string>> changes;
        if (pairs.is_array()) {
            for (const Json& pair : pairs) {
                if (!pair.is_array() || pair.size() < 2) continue;
                const auto number = whole_number(pair[0]);
                if (!number) continue;
                const auto it = by_n.find(*number);
                if (it == by_n.end()) continue;
                const std::string text = common::trim(value_text(pair[1]));
                // Unlike in `set_line_account`, a blank account is no request to forget:
                // confirming leaves whatever is remembered for that line.
                if (text.empty()) continue;
                changes.emplace_back(it->second, text);
            }
        }
        // With nothing to change the settings are not saved at all, and the answer is a success
        // with "saved" 0.
        if (!changes.empty() && !remember(client, row.fields.eik, changes)) {
            return Json{{"ok", false}, {"saved", 0}, {"error", std::string(stores::MSG_NOT_SAVED)}};
        }
        return Json{{"ok", true}, {"saved", changes.size()}};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: confirmed line accounts not stored: %s\n", e.what());
        return Json{{"ok", false}, {"saved", 0}};
    }
}

Json read_lines_ai(const run::FileResult& row, std::string_view client,
                   run::ExtractionService& service) {
    try {
        // Lines already in the cache are shown straight away, without preparing images or calling
        // the service again.
        if (_lines_cache_get(row.src)) return get_lines(row, client);
        auto prepared = prepare_images(row.src);
        if (auto* message = std::get_if<std::string>(&prepared)) return error_record(*message);
        const Images& images = std::get<Images>(prepared);
        Json encoded = Json::array();
        for (const auto& image : images.data)
            encoded.push_back(common::base64_encode(image));
        const run::ServiceResult result = service.call(
            "/extract-lines",
            Json{{"images_b64", std::move(encoded)}, {"media_type", images.media_type}});
        if (!result.ok()) {
            return error_record(result.error.empty() ? "Четенето не успя (ServiceError)."
                                                     : result.error);
        }
        std::vector<Line> lines;
        const Json& answer = *result.answer;
        if (const auto it = answer.find("redove"); it != answer.end() && it->is_array()) {
            for (const Json& item : *it) {
                auto line = service_line(item);
                if (!line) continue;
                line->n = static_cast<int>(lines.size()) + 1;
                lines.push_back(std::move(*line));
            }
        }
        // An empty reading is not cached, and `can_ai` stays set, so the user can ask for another
        // attempt.
        if (lines.empty()) {
            return Json{{"lines", Json::array()}, {"can_ai", true}, {"note", NOTE_AI_NOTHING}};
        }
        // Must precede `get_lines`, which is given only the row and looks the lines up again from
        // its path.
        _lines_cache_set(row.src, lines);
        return get_lines(row, client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: lines not read by the service: %s\n", e.what());
        return error_record("Четенето не успя (Error).");
    }
}

Json suggest_lines(const run::FileResult& row, std::string_view client,
                   run::ExtractionService& service) {
    try {
        Json answer = get_lines(row, client);
        // A failed reading or a document without lines is handed back as it is, with its own error
        // or note.
        if (answer.contains("error") || !answer.contains("lines") || answer["lines"].empty())
            return answer;
        const auto chart = accounts::chart_get(client);
        if (!chart) return error_record(std::string(MSG_NO_CHART));
        const Json offered = _smetki_za_predlozhenie(*chart);
        if (offered.empty()) return error_record(std::string(MSG_NO_OFFERED));
        Json asked = Json::array();
        for (const Json& line : answer["lines"]) {
            // Only the number and the name are sent, and only for lines that have no account yet.
            if (line.value("smetka", std::string()).empty())
                asked.push_back(Json{{"n", line["n"]}, {"ime", line["ime"]}});
        }
        // Every line has an account, so there is nothing to ask. This answer lacks the
        // "predlojeni" and "vurnati" counts.
        if (asked.empty()) return answer;
        const run::ServiceResult result =
            service.call("/lines-suggest", Json{{"redove", asked}, {"smetki", offered}});
        if (!result.ok()) {
            // 404 is told apart because it means the server does not know this endpoint, which has
            // its own remedy in the message. Other statuses show their number; status 0 has none
            // to show, so the error text is used instead.
            if (result.status == 404) return error_record(std::string(MSG_NO_SUGGEST_ENDPOINT));
            if (result.status != 0) {
                return error_record("Сървърът отказа (" + std::to_string(result.status) +
                                    "). Попълни ръчно.");
            }
            return error_record(
                "Предложенията не дойдоха (" +
                (result.error.empty() ? std::string("ServiceError") : result.error) +
                "). Попълни ръчно.");
        }
        std::set<std::string> numbers;
        for (const Json& account : offered)
            numbers.insert(account["nomer"].get<std::string>());
        std::map<long long, std::string> kept;
        std::size_t returned = 0;
        if (const auto it = result.answer->find("redove");
            it != result.answer->end() && it->is_array()) {
            returned = it->size();
            for (const Json& item : *it) {
                if (!item.is_object()) continue;
                const std::string account = common::trim(value_text(item.value("smetka", Json())));
                const auto confidence = _red_num(item.value("uverenost", Json()));
                // A missing, unreadable or non-finite confidence counts as 0 rather than as an
                // error.
                const double sure = confidence && std::isfinite(*confidence) ? *confidence : 0.0;
                // The service's choice is checked against the offered numbers, so an account
                // outside the client's chart never reaches the dialog, however sure the service
                // is.
                if (!numbers.contains(account) || sure < SUGGEST_MIN_CONFIDENCE) continue;
                const auto n = whole_number(item.value("n", Json()));
                if (!n) continue;
                // When the service names the same line twice, the later accepted account replaces
                // the earlier one.
                kept[*n] = account;
            }
        }
        for (Json& line : answer["lines"]) {
            // An account already on the line takes precedence, even if the service answered for
            // that line unasked.
            if (!line.value("smetka", std::string()).empty()) continue;
            const auto n = whole_number(line["n"]);
            if (!n) continue;
            const auto it = kept.find(*n);
            if (it == kept.end()) continue;
            line["predlojena"] = it->second;
        }
        // The two counts differ by what the filter removed: of five returned items, one with an
        // account not offered and one below the confidence limit leave "predlojeni" 3 and
        // "vurnati" 5, given distinct line numbers. Nothing is stored here; an account is
        // remembered only through the operations that call `remember`.
        answer["predlojeni"] = kept.size();
        answer["vurnati"] = returned;
        return answer;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: line suggestions failed: %s\n", e.what());
        return error_record("Предложенията не дойдоха (Error). Попълни ръчно.");
    }
}

}  // namespace tavrix::lines
