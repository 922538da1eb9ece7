// The single lines path, the lines cache, line keys, the line memory and line splits.

#include "common/amount.h"
#include "common/files.h"
#include "common/text.h"
#include "lines/lines_private.h"
#include "run/run.h"
#include "stores/stores.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace tavrix::lines {
namespace {

// Other characters are dropped, so "BG 123" and "123" give the same part of a line key. Bytes of
// Cyrillic letters lie outside '0' to '9' and drop out too.
std::string ascii_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Together with `text_or_empty` this lets `line_from_json` take a record with a field of the wrong
// type: the field becomes none or empty instead of raising an error.
std::optional<double> number_or_none(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// The whole cache; an empty object when it is missing, damaged or not an object.
Json load_lines_cache() {
    const auto text = common::read_text_file(lines_cache_path());
    if (!text) return Json::object();
    auto parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

}  // namespace

std::filesystem::path lines_cache_path() {
    return common::home_file(LINES_CACHE_FILE);
}

bool _e_skan(const std::filesystem::path& path) {
    try {
        std::string ext = common::to_lower(path.extension().string());
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        // For anything but a PDF the answer depends on the extension alone: it is a scan when
        // `vision_mime` knows a type for it.
        if (ext != "pdf") return !run::vision_mime(ext).empty();
        return common::length_cp(common::trim(run::_pdf_text(path))) < run::TEXT_LAYER_MIN;
    } catch (...) {
        return true;  // a PDF whose text cannot be read has no usable text layer
    }
}

// The file's own lines win over cached ones. A PDF with a text layer but no lines keeps the kind
// from `izvleki_redove`, for example "таблица" with an empty list. A PDF that cannot be read at
// all counts as a scan, so its "грешка" becomes "AI" or "скан".
Extracted redove_za_dokument(const std::filesystem::path& path) {
    Extracted found;
    try {
        found = izvleki_redove(path);
    } catch (...) {
        found = {{}, "грешка"};
    }
    if (!found.lines.empty()) return found;
    if (!_e_skan(path)) return {{}, found.kak};
    if (auto cached = _lines_cache_get(path)) return {std::move(*cached), "AI"};
    return {{}, "скан"};
}

std::optional<Line> line_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto stoinost = number_or_none(value.value("stoinost", Json()));
    const std::string ime = text_or_empty(value.value("ime", Json()));
    if (!stoinost || ime.empty()) return std::nullopt;
    Line line;
    const Json n = value.value("n", Json());
    // A record without an integer number gets 0. `ok` further down is taken as stored and not
    // worked out again.
    line.n = n.is_number_integer() ? n.get<int>() : 0;
    line.kod = text_or_empty(value.value("kod", Json()));
    line.ime = ime;
    line.mqrka = text_or_empty(value.value("mqrka", Json()));
    line.kolichestvo = number_or_none(value.value("kolichestvo", Json()));
    line.cena = number_or_none(value.value("cena", Json()));
    line.stoinost = *stoinost;
    const Json ok = value.value("ok", Json());
    if (ok.is_boolean()) line.ok = ok.get<bool>();
    return line;
}

std::optional<std::vector<Line>> _lines_cache_get(const std::filesystem::path& path) {
    try {
        const Json cache = load_lines_cache();
        const auto hash = stores::_file_hash(path);
        if (!hash) return std::nullopt;
        const auto it = cache.find(*hash);
        // An empty list counts as no entry, so the document is still reported as "скан" and not as
        // read by the service.
        if (it == cache.end() || !it->is_array() || it->empty()) return std::nullopt;
        std::vector<Line> lines;
        for (const Json& item : *it) {
            // A damaged record is skipped and the others are kept; the entry counts as absent only
            // when no record survives.
            if (auto line = line_from_json(item)) lines.push_back(std::move(*line));
        }
        if (lines.empty()) return std::nullopt;
        return lines;
    } catch (...) {
        return std::nullopt;
    }
}

void _lines_cache_set(const std::filesystem::path& path, const std::vector<Line>& lines) {
    try {
        const auto hash = stores::_file_hash(path);
        if (!hash) return;
        const auto target = lines_cache_path();
        // The lock is taken before the cache is loaded, because the whole file is rewritten. Two
        // writers that loaded the same state would otherwise each drop the other's new entry. The
        // hash is worked out earlier, so the lock is not held while the document is read.
        const auto lock = common::lock_file(target);
        Json cache = load_lines_cache();
        Json list = Json::array();
        for (const Line& line : lines)
            list.push_back(line_json(line));
        cache[*hash] = std::move(list);
        common::atomic_write(target, common::dump_json(cache, false));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: lines cache not written: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrix: lines cache not written\n");
    }
}

// Client "123", supplier "BG456", no code and the name "Кабел  10 м" give "123|456|кабел 10 м".
// With a code the name plays no part, so an item keeps its account when its wording changes, and
// items sharing a code share the account.
std::string red_klyuch(std::string_view client, std::string_view supplier_eik, std::string_view kod,
                       std::string_view ime) {
    const std::string code = _red_norm(kod);
    return ascii_digits(client) + "|" + ascii_digits(supplier_eik) + "|" +
           (code.empty() ? _red_norm(ime) : code);
}

std::string line_account(const Json& config, std::string_view client, std::string_view supplier_eik,
                         const Line& line) {
    if (!config.is_object()) return {};
    const auto memory = config.find(LINE_MEMORY_KEY);
    if (memory == config.end() || !memory->is_object()) return {};
    const auto it = memory->find(red_klyuch(client, supplier_eik, line.kod, line.ime));
    if (it == memory->end() || !it->is_string()) return {};
    // An account of nothing but spaces becomes empty text here, which callers treat as no account.
    return common::trim(it->get<std::string>());
}

std::optional<LineSplit> razbivki_za_dokumenta(const std::filesystem::path& src,
                                               std::string_view supplier_eik,
                                               std::string_view client, const Json* config) {
    try {
        const Extracted found = redove_za_dokument(src);
        if (found.lines.empty()) return std::nullopt;
        // Declared outside the `if` because `config` points to it for the rest of the function.
        Json loaded;
        if (config == nullptr) {
            loaded = stores::load_config();
            config = &loaded;
        }
        LineSplit split;
        for (const Line& line : found.lines) {
            const std::string account = line_account(*config, client, supplier_eik, line);
            if (account.empty() || !std::isfinite(line.stoinost)) continue;
            // A new account starts at 0.0 through `operator[]`. Rounding after each addition keeps
            // the sum in whole cents, so binary errors do not build up over many lines. Lines
            // without an account are left out, and the split may then total less than the
            // document.
            split[account] = common::round2(split[account] + line.stoinost);
        }
        if (split.empty()) return std::nullopt;
        return split;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<LineSplit> razbivki_kum_osnovata(const std::optional<LineSplit>& split, double base) {
    if (!split || split->empty()) return std::nullopt;
    double sum = 0.0;
    for (const auto& [account, amount] : *split)
        sum += amount;
    // Rounded before its sign is tested, so a tiny binary remainder of amounts that cancel out
    // counts as zero and turns nothing.
    sum = common::round2(sum);
    LineSplit out = *split;
    // Only signs change, and all of them together: -120 and 20 against a base of 100 sum to -100
    // and become 120 and -20. The amounts are not scaled to the base.
    if (sum != 0.0 && base != 0.0 && ((sum < 0) != (base < 0))) {
        for (auto& [account, amount] : out)
            amount = common::round2(-amount);
    }
    return out;
}

bool _vrazva_se(double sbor, std::optional<double> osnova) {
    if (!osnova) return true;
    double aligned = sbor;
    // A sum of -100.03 against a base of 100.00 is turned to 100.03; the difference of 0.03 is
    // within the limit and the two match.
    if (sbor != 0.0 && *osnova != 0.0 && ((sbor < 0) != (*osnova < 0))) aligned = -sbor;
    // Compared in whole cents, so 0.05 itself is inside whatever the binary noise.
    return std::fabs(common::round2(aligned - *osnova)) <= 0.05 + 1e-9;
}

}  // namespace tavrix::lines
