// Pure counterparty rules: digits, EIK check digits, name matching, VAT consistency and direction.

#include "counterparties/counterparties_private.h"

#include <gtest/gtest.h>

namespace tavrix::counterparties {
namespace {

// Exercises the rules that decide who issued an invoice and whether it is a sale or a purchase for
// the client, without network or disk. The tests climb from the building blocks, which are digit
// extraction, check digits, name normalising and transliteration, to the comparisons of names and
// numbers, and end with classify_direction, whose table exercises number, VAT and name matching
// together. Most tests are tables of input and expected output that print the failing input.
// Several expected values look odd but are fixed on purpose as part of the rule, so a change in a
// lower rule can show up in the later tables as well.
TEST(Digits, KeepsDigitsOfAnyScriptAsAscii) {
    EXPECT_EQ(_digits("BG 123 456 789"), "123456789");
    EXPECT_EQ(_digits(""), "");
    EXPECT_EQ(_digits("ЕИК: 20-30"), "2030");
    EXPECT_EQ(_digits("١٢٣ ４５"), "12345");  // Arabic-Indic and full-width digits
    // JSON values are accepted as well as text. An integer gives its decimal digits, while null
    // and an array give an empty string, even when the array contains numbers.
    EXPECT_EQ(_digits(Json(131071587)), "131071587");
    EXPECT_EQ(_digits(Json(nullptr)), "");
    EXPECT_EQ(_digits(Json::array({1, 2})), "");
}

TEST(EikValid, CheckDigitsOfCompaniesAndBranches) {
    // For "100000086" the weights 1 to 8 give 1 + 8*8 = 65, which leaves 10 modulo 11. The weights
    // 3 to 10 then give 3 + 8*10 = 83, which leaves 6, the last digit. For "100000550" the sums
    // are 76 and 98, both leaving 10, so the check digit is 0. Thirteen digits need a valid
    // company part and a valid branch digit. Unlike _digits, nothing is stripped here, so a prefix
    // or a leading space makes the number invalid.
    const std::pair<const char*, bool> cases[] = {
        {"131071587", true},
        {"131129282", true},
        {"0009039460577", true},
        {"1213961230342", true},
        {"100000086", true},   // first remainder 10, second weights give 6
        {"100000550", true},   // remainder 10 twice gives 0
        {"100000080", false},  // a first remainder of 10 is weighed again, not taken as 0
        {"175074751", false},
        {"131071588", false},
        {"0009039460578", false},  // branch digits wrong
        {"0009039470577", false},  // company part wrong
        {"1213961230343", false},
        {"900000001", false},
        {"13107158", false},
        {"1310715870", false},
        {"BG131071587", false},
        {" 131071587", false},
        {"", false},
    };
    for (const auto& [eik, valid] : cases)
        EXPECT_EQ(eik_valid(eik), valid) << eik;
}

TEST(NormCompany, RemovesLegalFormsEverywhereAndPunctuation) {
    // Legal forms are cut out even in the middle of a word: "Светлина" loses its "ет" and becomes
    // "свлина", and "Trade" loses "ad" and becomes "tre". Both sides of a comparison are shortened
    // the same way. A name that is only a legal form ends up empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Светлина ЕООД", "свлина"},
        {"СВЕТЛИНА ООД", "свлина"},
        {"Трейд ООД", "трейд"},
        {"Trade Ltd", "tre"},
        {"\"Виваком\" ЕАД", "виваком"},
        {"Би-Ди-Ес 2000 ООД", "бидиес2000"},
        {"ДЗЗД „Консорциум“", "консорциум"},
        {"ООД", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(_norm_company(in), out) << in;
}

TEST(Translit, OfficialTableLowerCase) {
    // One letter may become several, as "щ" becomes "shtast" at the start of the first word
    // through "sht". The "Ё" in the next check is not in the table, yet it still comes out in
    // lower case.
    EXPECT_EQ(_translit("ЩАСТЛИВЕЦ Жълт Юг Ясен Цех Чайка Шипка Ьо"),
              "shtastlivets zhalt yug yasen tseh chayka shipka yo");
    EXPECT_EQ(_translit("Ёлка + Shell"), "ёlka + shell");  // letters outside the table pass
}

// What the comparison makes of one company written two ways. The surprising rows are part of the
// rule as the bookkeepers know it: a mismatch only warns, it never changes data.
// Real-looking pairs as a supplier is read and as the register writes it: the same company in
// both scripts and the usual English spellings, and different companies that look alike.
TEST(NamesMatch, PairsAcrossScriptsLegalFormsAndPunctuation) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // An empty name or a lone dash matches everything, because nothing was read that could
    // contradict the other side. A bare legal form such as "ООД" is different: something was read
    // but it names no company, so it does not match.
    const Case cases[] = {
        // One company.
        {"Светлина ЕООД", "СВЕТЛИНА ООД", true},
        {"Shell България", "ШЕЛ БЪЛГАРИЯ", true},
        {"Теленор България ЕАД", "TELENOR BULGARIA EAD", true},  // "ъ" written "u"
        {"ЛУКОЙЛ", "Lukoil", true},                              // "й" written "i"
        {"Трейд ООД", "Trade Ltd", true},
        {"\"Виваком\" ЕАД", "ВИВАКОМ", true},
        {"Мтел", "MTEL", true},
        {"М-Тел", "Mtel", true},
        {"Билла България ЕООД", "BILLA", true},  // "лл" and "ll" squeeze to one letter
        {"Щрих ООД", "SHTRIH LTD", true},
        {"Софийска вода АД", "SOFIYSKA VODA AD", true},
        {"Аптека Зорница", "Apteka Zornitsa", true},
        {"Иван Петров ЕТ", "ЕТ ИВАН ПЕТРОВ", true},
        {"Ivan Petrov ET", "ЕТ ИВАН ПЕТРОВ", true},
        {"Би-Ди-Ес", "БИ ДИ ЕС", true},
        {"Фантастико", "Фантастико Груп ООД", true},
        {"Лидл България ЕООД енд КО КД", "Lidl", true},
        {"ＴＥＬＥＮＯＲ", "Telenor", true},       // full-width letters
        {"Луко\u0438\u0306л", "ЛУКОЙЛ", true},     // "й" written as "и" and a combining breve
        {"Еконт Експрес", "Econt Express", true},  // "к" as "c", "кс" as "x"
        {"Омв България", "OMV Bulgaria", true},
        {"А1 България ЕАД", "A1 Bulgaria EAD", true},
        {"Кауфланд България ЕООД енд Ко КД", "KAUFLAND BULGARIA EOOD & CO KD", true},
        {"Би Ай Ес Трейд", "BI AI ES TRADE", true},
        {"Виваком България ЕАД", "Vivacom Bulgaria EAD", true},
        {"Спиди АД", "Speedy AD", true},
        {"Софарма АД", "Sopharma AD", true},
        {"Йетел България ЕАД", "Yettel Bulgaria EAD", true},
        {"ЕТ Цветан Георгиев", "Tsvetan Georgiev ET", true},
        {"Живко Желев", "Zhivko Zhelev", true},
        {"Йордан Йорданов ЕООД", "Yordan Yordanov EOOD", true},
        {"Аурубис България АД", "Aurubis Bulgaria AD", true},
        {"Млекопродукт ООД", "Mlekoprodukt OOD", true},
        {"Нова Броудкастинг Груп", "Nova Broadcasting Group", true},
        {"Банка ДСК", "DSK Bank", true},
        {"Макси Маркет", "Maxi Market", true},
        {"Александров енд Ко", "Alexandrov & Co", true},
        {"Дедеман България", "Dedeman Bulgaria", true},
        // Nothing to compare.
        {"", "Каквото и да е", true},
        {"—", "Фирма", true},
        // Different companies, or a reading that names none.
        {"Дедеман", "Медеман", false},
        {"Алфа ООД", "Бета ООД", false},
        {"Lukoil Bulgaria", "Shell България", false},
        {"Telenor", "Vivacom", false},
        {"Econt Express", "Спиди", false},
        {"Иван Петров ЕТ", "Петър Иванов ЕТ", false},
        {"Ivan Petrov ET", "ЕТ Иван Петков", false},
        {"Bulgaria Trade", "България Строй", false},
        {"Мега Груп", "Вега Груп", false},
        {"Kaufland", "Lidl", false},
        {"Petrol AD", "Petrov ET", false},
        {"Живко Желев", "Живко Желязков", false},
        {"А", "Банка ДСК", false},  // a single letter is inside almost anything
        {"Т", "Теленор", false},
        {"ООД", "Фирма", false},  // only a legal form names no company
        {"ЕАД", "Теленор България ЕАД", false},
        {"& Co", "Кауфланд енд Ко", false},
    };
    for (const auto& c : cases) {
        // Both orders are checked because one name may be only a part of the other, as "BILLA" is
        // of "Билла България ЕООД". The answer must not depend on which side is the longer one.
        EXPECT_EQ(names_match(c.a, c.b), c.match) << c.a << " / " << c.b;
        EXPECT_EQ(names_match(c.b, c.a), c.match) << c.b << " / " << c.a;
    }
}

TEST(ConsistentVat, DropsAnotherCompanysNumber) {
    struct Case {
        const char* vat;
        const char* eik;
        const char* out;
    };
    // The digits decide. A VAT number is kept when its digits contain the EIK or when there is no
    // EIK to compare with, and it is returned as written. "BG 987654321" does not contain
    // 123456789, so it gives an empty string.
    const Case cases[] = {
        {"BG123456789", "123456789", "BG123456789"},
        {"BG 987654321", "123456789", ""},
        {"BG1234567890123", "123456789", "BG1234567890123"},  // branch contains the company
        {"BG987654321", "", "BG987654321"},
        {"", "123456789", ""},
        {"DE811", "811", "DE811"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_consistent_vat(c.vat, c.eik), c.out) << c.vat;
}

TEST(SupplierVatno, ReadNumberThenConfirmedEikThenNothing) {
    // One record is changed step by step, so each check depends on the lines above it. The
    // official name set halfway stays until the end.
    invoice::InvoiceFields rec;
    rec.eik = "123456789";
    rec.vat_number = "BG123456789";
    EXPECT_EQ(_supplier_vatno(rec), "BG123456789");
    rec.vat_number = "BG987654321";  // the recipient's number
    EXPECT_EQ(_supplier_vatno(rec), "");
    // An official name counts as confirmation of the EIK. The contradicting VAT number is still
    // dropped, but "BG" plus the EIK now takes its place.
    rec.official_name = "ФИРМА ЕООД";
    EXPECT_EQ(_supplier_vatno(rec), "BG123456789");
    rec.eik = "";
    EXPECT_EQ(_supplier_vatno(rec), "BG987654321");  // nothing to contradict it
    // The official name is still set here, but with neither a VAT number nor an EIK there is
    // nothing to build from.
    rec.vat_number = "";
    EXPECT_EQ(_supplier_vatno(rec), "");
}

TEST(PartyMatch, ByNumberPrefixOrByName) {
    EXPECT_TRUE(_party_match("BG123456789", "", "123456789"));
    // A company and its branch match in both directions, because the nine digits of one begin the
    // thirteen of the other. Eight shared digits are not enough.
    EXPECT_TRUE(_party_match("123456789", "", "1234567890001"));
    EXPECT_TRUE(_party_match("1234567890001", "", "123456789"));
    EXPECT_FALSE(_party_match("123456789", "", "12345678"));  // too short to count
    EXPECT_FALSE(_party_match("123456789", "", "1234"));
    // A client given as a number is also looked for inside the party's name, which helps when the
    // number was read into the name field.
    EXPECT_TRUE(_party_match("123456789", "Фирма, ЕИК 123456789", ""));
    EXPECT_TRUE(_party_match("123456789", "", "", "BG123456789"));
    EXPECT_FALSE(_party_match("123456789", "", "987654321", "BG987654321"));
    EXPECT_TRUE(_party_match("Вега", "ВЕГА ТРЕЙД ООД", "999999999"));
    // By name the client must be contained in the party and not the other way round: "Вега" is
    // found in "ВЕГА ТРЕЙД ООД", but "Вега 2" is not found in "Вега".
    EXPECT_FALSE(_party_match("Вега 2", "Вега", ""));
    EXPECT_FALSE(_party_match("Вега", "", "123456789"));  // by name the number is not used
    // Two blank names must not match, or every row without a party would seem to belong to an
    // unnamed client.
    EXPECT_FALSE(_party_match("   ", "   ", ""));
}

TEST(ClassifyDirection, Table) {
    struct Case {
        const char* name;
        const char* client;
        invoice::InvoiceFields rec;
        std::string_view dir;
    };
    // The defaults describe an ordinary invoice with no VAT number and no manual direction, so a
    // table row spells out only what differs.
    auto rec = [](const char* supplier, const char* eik, const char* recipient,
                  const char* recipient_eik, const char* vat = "", const char* doc = "invoice",
                  const char* override_dir = "") {
        invoice::InvoiceFields r;
        r.supplier = supplier;
        r.eik = eik;
        r.recipient = recipient;
        r.recipient_eik = recipient_eik;
        r.vat_number = vat;
        r.doc_type = doc;
        r.dir_override = override_dir;
        return r;
    };
    const std::string_view sale = invoice::DIR_SALE, purchase = invoice::DIR_PURCHASE, none = "";
    // A manual direction comes first, then the issuer, then the recipient. If neither is the
    // client, a known issuer number makes the row a purchase, except for a pro-forma or a blank
    // client. In the row with the dropped VAT number, BG987654321 equals the client but
    // contradicts the issuer's EIK 123456789. Counting it would give a sale; without it the row
    // falls through to a purchase.
    const Case cases[] = {
        {"issuer by VAT form", "BG123456789", rec("Аз", "123456789", "Клиент", "987654321"), sale},
        {"issuer branch", "123456789", rec("Аз", "1234567890001", "", ""), sale},
        {"client is a branch", "1234567890001", rec("Аз", "123456789", "", ""), sale},
        {"recipient", "123456789", rec("Доставчик", "987654321", "Аз", "123456789"), purchase},
        {"both sides: a sale", "123456789", rec("Аз", "123456789", "Аз", "123456789"), sale},
        {"issuer VAT of another company dropped", "987654321",
         rec("Доставчик", "123456789", "", "", "BG987654321"), purchase},
        {"issuer VAT used without EIK", "987654321", rec("Доставчик", "", "", "", "BG987654321"),
         sale},
        {"short recipient number", "123456789", rec("", "", "", "12345678"), none},
        {"nobody recognisable, known issuer", "123456789", rec("Х", "555555555", "Y", ""),
         purchase},
        {"same as pro-forma", "123456789", rec("Х", "555555555", "Y", "", "", "proforma"), none},
        {"issuer without digits", "123456789", rec("Х", "н/а", "Y", ""), none},
        {"empty client", "", rec("Аз", "123456789", "", ""), none},
        {"blank client", "   ", rec("Х", "555555555", "", ""), none},
        {"manual direction wins", "123456789",
         rec("Аз", "123456789", "", "", "", "invoice", "разходна"), purchase},
        {"manual direction even without client", "", rec("", "", "", "", "", "invoice", "приходна"),
         sale},
        {"other override is automatic", "123456789",
         rec("Аз", "123456789", "", "", "", "invoice", "auto"), sale},
        {"client by name", "Вега", rec("ВЕГА ТРЕЙД ООД", "", "", ""), sale},
        {"client by name, longer than issuer", "Вега 2", rec("Вега", "", "", ""), none},
        {"client by name as recipient", "вега", rec("Х", "", "Вега ЕООД", ""), purchase},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_direction(c.rec, c.client), c.dir) << c.name;
}

}  // namespace
}  // namespace tavrix::counterparties
