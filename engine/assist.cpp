// Line items from a page layout, account suggestions by word similarity, and the help assistant.

#include "common/amount.h"
#include "common/text.h"
#include "engine/engine.h"
#include "lines/lines.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <unicode/uchar.h>

namespace tavrix::engine {
namespace {

using common::Regex;

// Word stems for similarity: lower case, letters only, the first five letters of each word of
// three letters or more, without the commonest small words.
std::set<std::string> stems(std::string_view text) {
    static const std::set<std::string> STOP = {"за", "на",  "от",  "и",   "с",    "по",    "в",
                                               "до", "the", "and", "for", "with", "други", "други"};
    std::set<std::string> out;
    std::u32string word;
    // Called at every non-letter and once more after the loop. Runs of separators leave an empty
    // word, which the length test drops. The stop list is compared with the whole word and not
    // with its five-letter cut, so "with" is dropped while "without" stays as "witho".
    auto flush = [&] {
        if (word.size() >= 3) {
            std::string w = common::to_utf8(word.substr(0, 5));
            if (!STOP.count(common::to_utf8(word))) out.insert(w);
        }
        word.clear();
    };
    for (char32_t c : common::to_u32(common::to_lower(text))) {
        // Digits and punctuation end a word just as spaces do, so "A4" leaves only a one-letter
        // word, which is dropped.
        if (u_isalpha(static_cast<UChar32>(c))) {
            word += c;
        } else {
            flush();
        }
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
    return out;
}

// Item words that name what an account holds in other words.
const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& hints() {
    // The left list holds stems of item words, the right one stems of account names. Both are
    // compared for equality with what stems() returns, so a new entry matches only if it is in
    // lower case and has at most five letters.
    static const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> H = {
        {{"дизел", "бензи", "гориво", "горив", "газ", "lpg", "diese", "fuel"}, {"горив"}},
        {{"тонер", "харти", "химик", "папка", "папки", "канце", "мастил"}, {"канце", "матер"}},
        {{"интер", "телеф", "мобил", "gsm", "абона"}, {"съобщ", "телеф", "интер"}},
        {{"елект", "ток", "вода", "отопл", "парно"}, {"комун", "елект", "енерг"}},
        {{"наем", "наема"}, {"наеми", "наем"}},
        {{"ремон", "серви", "подмя"}, {"ремон"}},
        {{"рекла", "банер", "google", "faceb"}, {"рекла"}},
        {{"транс", "куриe", "курие", "доста", "спеди"}, {"транс"}},
        {{"счето", "одит", "консу", "юриди"}, {"услуг", "външн"}},
        {{"стоки", "стока"}, {"стоки"}},
    };
    return H;
}

// The keys are matched as beginnings of the question's stems, and the answer is returned word for
// word.
struct Topic {
    std::vector<std::string> keys;
    std::string answer;
};

const std::vector<Topic>& topics() {
    static const std::vector<Topic> T = {
        {{"чета", "прочи", "папка", "папки", "старт", "пусни", "започ", "документ"},
         "Избери папката с документите на клиента, въведи ЕИК на фирмата и натисни „Старт“. "
         "Всеки PDF, JPG, PNG или TIFF става един ред в таблицата."},
        {{"еик", "клиен", "фирма", "фирми"},
         "Въведи ЕИК на фирмата на клиента в полето горе. По него Tavrix решава кои документи "
         "са покупки и кои продажби."},
        {{"поправ", "редак", "грешн", "сгреш", "проме", "корек"},
         "Щракни върху клетката и поправи стойността. Поправката се пази за файла и се прилага "
         "отново при следващо четене."},
        {{"преглед", "увере", "жълт", "червен", "провер"},
         "Редовете с ниска увереност или с несъвпадащи суми са отбелязани за преглед. Провери "
         "сумите, датата и номера и ги поправи при нужда."},
        {{"експо", "изнес", "микро", "delta", "алгос", "algos", "csv", "xlsx", "excel"},
         "От бутона „Експорт“ избери формата: Microinvest (XML или XLS), Algos XML, счетоводна "
         "таблица (CSV, XLSX, XLS) или свои колони. Файлът се записва в папката _sorted."},
        {{"сметк", "сметко", "план", "смет"},
         "Зареди сметкоплана на клиента от „Сметки“. Сметките се помнят по контрагент и се "
         "попълват сами при следващите документи."},
        {{"редов", "позиц", "артик", "разби", "разпре"},
         "Бутонът „Редове“ показва позициите на документа. Можеш да разпределиш основата по "
         "различни сметки; изборът се помни за подобни редове."},
        {{"vies", "ддс", "номер", "регис"},
         "Проверката във VIES показва регистрираното име по ДДС номер. Пусни я за избраните "
         "редове; при срив на VIES опитай по-късно."},
        {{"дубли", "повто", "двойн"},
         "Еднакви документи се отбелязват като дубликати и при подреждане отиват в папка "
         "_duplicates."},
        {{"подре", "сорти", "sorte", "копия", "копир"},
         "При подреждане документите се копират в папка _sorted по месеци, доставчици или вид, "
         "с четими имена. Оригиналите не се променят."},
        {{"приме", "демо", "проба"},
         "Бутонът „Създай примерни фактури“ създава дванадесет примерни документа на "
         "„Демо Дизайн ЕООД“ (ЕИК 900000001), за да пробваш целия процес."},
        {{"повер", "данни", "сърва", "облак", "интер", "пазят", "сигур"},
         "Без настроен сървър документите се четат изцяло на този компютър и не се изпращат "
         "никъде."},
        {{"обнов", "версия", "верси", "update"},
         "Бутонът за обновяване проверява за нова версия и я инсталира с твое съгласие. "
         "Настройките и сметкопланите се запазват."},
        {{"кредит", "дебит", "извес"},
         "Кредитните известия се показват с минус в сумите и експортите; дебитните са с плюс."},
        {{"отдал", "помощ", "quick", "асист"},
         "„Отдалечена помощ“ отваря Quick Assist на Windows, за да може поддръжката да види "
         "екрана ти по уговорка."},
    };
    return T;
}

}  // namespace

Json lines_from_layout(const Layout& layout) {
    // The same line rules as for a PDF's text lines, so that a scan and a text PDF of one
    // invoice give the same items; total rows are never items.
    std::string text;
    // text() puts two spaces between segments, the same gap at which layout_from_text splits a
    // line, so the column borders survive in the joined text.
    for (const auto& line : layout.lines) {
        text += line.text();
        text.push_back('\n');
    }
    Json out = Json::array();
    for (const auto& line : lines::_red_ot_tekst(text)) {
        if (lines::_sbor_red(line)) continue;
        Json row;
        row["kod"] = line.kod;
        row["ime"] = line.ime;
        row["mqrka"] = line.mqrka;
        // A missing quantity or price becomes null, which keeps it apart from a real zero.
        row["kolichestvo"] = line.kolichestvo ? Json(*line.kolichestvo) : Json();
        row["cena"] = line.cena ? Json(*line.cena) : Json();
        row["stoinost"] = line.stoinost;
        out.push_back(std::move(row));
    }
    return out;
}

// Scores every offered account against every line and keeps the best. Each line that is an object
// with an "n" gets one row, with its "n" handed back so that the caller can match them. Without
// accounts the rows still come, with an empty "smetka" and confidence 0.0.
Json suggest_accounts(const Json& request) {
    Json out = Json::array();
    auto lines = request.find("redove");
    auto accounts = request.find("smetki");
    if (lines == request.end() || !lines->is_array()) return out;
    struct Account {
        std::string nomer;
        std::set<std::string> words;
    };
    std::vector<Account> offered;
    if (accounts != request.end() && accounts->is_array()) {
        for (const auto& a : *accounts) {
            if (!a.is_object()) continue;
            std::string nomer = common::json_text(a, "nomer");
            // An account number may arrive as a JSON number instead of text; dump() then writes it
            // out, so 601 becomes "601".
            if (nomer.empty() && a.contains("nomer") && a["nomer"].is_number()) {
                nomer = a["nomer"].dump();
            }
            if (nomer.empty()) continue;
            offered.push_back({nomer, stems(common::json_text(a, "ime"))});
        }
    }
    for (const auto& line : *lines) {
        if (!line.is_object() || !line.contains("n")) continue;
        std::set<std::string> words = stems(common::json_text(line, "ime"));
        std::set<std::string> hinted;
        // One matching item word brings in the whole account list of its entry: "тонер" adds both
        // "канце" and "матер".
        for (const auto& [item, account] : hints()) {
            for (const auto& w : words) {
                if (std::find(item.begin(), item.end(), w) != item.end()) {
                    hinted.insert(account.begin(), account.end());
                }
            }
        }
        double best = 0;
        std::string best_nomer;
        for (const auto& acc : offered) {
            // An account whose name gives no stems can't be compared, and skipping it also keeps
            // the division by acc.words.size() away from zero.
            if (acc.words.empty() || (words.empty() && hinted.empty())) continue;
            size_t common_words = 0, common_hints = 0;
            for (const auto& w : words)
                common_words += acc.words.count(w);
            // A hinted stem that the line itself contains was already counted as a common word, so
            // it is left out here and no account stem counts twice.
            for (const auto& w : hinted)
                common_hints += acc.words.count(w) && !words.count(w);
            if (common_words + common_hints == 0) continue;
            // A hint weighs 0.8 of a real shared word. For "Тонер за принтер" the stems are
            // "тонер" and "принт"; against "Канцеларски материали" there are no common words and
            // two hints, so line_cover is 1.6 / 2 = 0.8, acc_cover is 2 / 2 = 1, and s is 0.56 +
            // 0.3 = 0.86. With "Тонер" alone line_cover would be 1.6, which is why it is capped at
            // 1.
            const double line_cover =
                (common_words + 0.8 * common_hints) / double(std::max<size_t>(1, words.size()));
            const double acc_cover = double(common_words + common_hints) / double(acc.words.size());
            const double s = 0.7 * std::min(1.0, line_cover) + 0.3 * std::min(1.0, acc_cover);
            // The comparison is strict, so of accounts with equal scores the one listed first in
            // the request wins.
            if (s > best) best = s, best_nomer = acc.nomer;
        }
        Json row;
        row["n"] = line["n"];
        row["smetka"] = best_nomer;
        // A match scores above 0 and at most 1, which puts the confidence between 0.4 and 0.95; a
        // score of 0.86 gives 0.873, rounded to 0.87. Exactly 0.0 means that no account matched.
        row["uverenost"] = best > 0 ? common::round2(0.4 + 0.55 * best) : 0.0;
        out.push_back(std::move(row));
    }
    return out;
}

Json chat_reply(const Json& request) {
    std::string question;
    if (auto it = request.find("messages"); it != request.end() && it->is_array()) {
        for (const auto& m : *it) {
            if (m.is_object() && common::json_text(m, "role") == "user") {
                // Each user message overwrites the one before, so the last one is answered and
                // earlier turns have no influence.
                question = common::json_text(m, "content");
            }
        }
    }
    const std::set<std::string> words = stems(question);
    const Topic* best = nullptr;
    int best_hits = 0;
    for (const auto& topic : topics()) {
        int hits = 0;
        for (const auto& w : words) {
            for (const auto& k : topic.keys) {
                // rfind with position 0 tests whether the stem begins with the key. The key is cut
                // to five letters because stems are no longer than that: "документ" becomes
                // "докум" and so matches "документи".
                if (w.rfind(common::to_utf8(common::to_u32(k).substr(0, 5)), 0) == 0) {
                    ++hits;
                    // A question word counts once per topic however many keys it fits: "сметка"
                    // gives the stem "сметк", which fits both "сметк" and "смет" but adds one hit.
                    break;
                }
            }
        }
        // On equal hits the earlier topic stays, so the order of topics() decides: a question with
        // just "папка" and "фирма" has one hit in each of the first two topics and gets the answer
        // of the first.
        if (hits > best_hits) best = &topic, best_hits = hits;
    }
    Json answer;
    // The greeting is for an empty question only. A question without usable words, such as "123",
    // gives no stems and falls to the reply below.
    if (question.empty()) {
        answer["reply"] =
            "Здравей! Питай ме как се чете папка, как се поправя ред, как се "
            "зареждат сметки или как се прави експорт.";
    } else if (!best) {
        answer["reply"] =
            "Не знам отговора на този въпрос. Мога да помогна с четенето на папка, "
            "поправките, сметките, редовете, VIES и експортите; за друго се обърни "
            "към поддръжката.";
    } else {
        answer["reply"] = best->answer;
    }
    return answer;
}

}  // namespace tavrix::engine
