#include "common/hash.h"
#include "stores/stores_private.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavrix::stores {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(FileHash, Md5OfTheBytes) {
    TempHome home;
    write_file(home.file("a.pdf"), "abc");
    EXPECT_EQ(_file_hash(home.file("a.pdf")), "900150983cd24fb0d6963f7d28e17f72");
    // 200000 bytes are three full pieces of 65536 and a rest of 3392, so both the joining of
    // pieces and the short last one are covered.
    std::string big(200000, 'x');  // more than one 64 KiB piece
    write_file(home.file("b.pdf"), big);
    EXPECT_EQ(_file_hash(home.file("b.pdf")), common::md5_hex(big));
    // A file that cannot be opened gives an empty result, not the hash of no bytes.
    EXPECT_FALSE(_file_hash(home.file("missing.pdf")));
}

TEST(ReadCache, FileFormatAndDamage) {
    TempHome home;
    invoice::InvoiceFields f;
    f.supplier = "Ян";
    f.amount_total = 120.5;
    f.vat = 20.0;
    Json cache = Json::object();
    cache["0123456789abcdef0123456789abcdef"] = invoice::fields_to_json(f);
    _save_cache(cache);
    const std::string text = read_file(home.file(".tavrix_cache.json"));
    // The first 79 characters end just inside the key after eik, enough to fix the spacing, the
    // escapes and the order of the first fields.
    EXPECT_EQ(text.substr(0, 79),
              R"({"0123456789abcdef0123456789abcdef": {"supplier": "\u042f\u043d", "eik": "", "r)");
    EXPECT_NE(text.find(R"("amount_total": 120.5, "vat": 20.0,)"), std::string::npos);
    EXPECT_EQ(_load_cache(), cache);

    // A cache that does not parse counts as empty, so the caller gets an object and no error.
    write_file(home.file(".tavrix_cache.json"), "{broken");
    EXPECT_EQ(_load_cache(), Json::object());
}

TEST(Overrides, WrittenAsPlainUtf8) {
    TempHome home;
    ASSERT_TRUE(update_overrides([](Json& m) {
        m["h1"] =
            Json{{"supplier", "Фирма"}, {"base", 100.0}, {"vat", nullptr}, {"reviewed", true}};
    }));
    EXPECT_EQ(read_file(home.file(".tavrix_overrides.json")),
              R"({"h1": {"supplier": "Фирма", "base": 100.0, "vat": null, "reviewed": true}})");
}

TEST(Overrides, DamagedStoreIsKeptAsideBeforeReplacement) {
    TempHome home;
    const std::string torn = R"({"h1": {"supplier": "Фирма", "rev)";
    write_file(home.file(".tavrix_overrides.json"), torn);
    // Loading alone hides the damage behind an empty object; the torn file is set aside by the
    // update that follows.
    EXPECT_EQ(_load_overrides(), Json::object());
    ASSERT_TRUE(update_overrides([](Json& m) { m["h2"] = Json{{"reviewed", true}}; }));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 is a starts-with test. The rest of the name is left open, and
        // exactly one such file with the torn bytes must exist.
        if (name.rfind(".tavrix_overrides.json.damaged-", 0) == 0) {
            ++kept;
            EXPECT_EQ(read_file(e.path()), torn);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(_load_overrides()["h2"]["reviewed"], true);
}

TEST(Overrides, FailedSaveReportsFalse) {
    TempHome home;
    std::filesystem::create_directory(home.file(".tavrix_overrides.json.tmp"));
    EXPECT_FALSE(update_overrides([](Json& m) { m["h"] = Json{{"reviewed", true}}; }));
}

TEST(Overrides, ConcurrentCorrectionsAllSurvive) {
    TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < 10; ++k) {
                update_overrides([&](Json& m) {
                    // Keys of different threads cannot meet because k stays under 100: thread 2
                    // writes h200 to h209. Six threads with ten keys give the 60 expected below.
                    m["h" + std::to_string(t * 100 + k)] = Json{{"reviewed", true}};
                });
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(_load_overrides().size(), 60u);
}

// The baseline for the correction cases: 120.0 with 20.0 VAT, which means a base of 100 at 20 %.
// Amounts that a correction leaves alone therefore show up as 20.0 and 120.0.
invoice::InvoiceFields read_doc() {
    invoice::InvoiceFields f;
    f.supplier = "Старо ООД";
    f.eik = "111111111";
    f.official_name = "СТАРО ООД";
    f.amount_total = 120.0;
    f.vat = 20.0;
    f.doc_type = "invoice";
    f.payment = "в брой";
    f.date = "2026-01-02";
    return f;
}

TEST(ApplyOverride, AmountsFromBaseVatAndRate) {
    // A base alone is enough to recompute: 100 at 0.09 gives 9.0 and 109.0. A given VAT wins over
    // the rate, and its minus sign is dropped. For 99.995 at 0.2 the raw sum 119.994 would round
    // to 119.99, so rounding has to come before the adding to reach 120.0. A VAT without a usable
    // base changes nothing.
    const struct {
        const char* correction;
        double vat, total;
    } cases[] = {
        {R"({"base": 100, "vat": null, "rate": 0.09})", 9.0, 109.0},
        {R"({"base": 100, "vat": 13.5, "rate": 0.2})", 13.5, 113.5},
        {R"({"base": 100, "vat": -13.5})", 13.5, 113.5},
        {R"({"base": 100})", 20.0, 120.0},  // rate judged from the record itself
        {R"({"base": 99.995, "vat": null, "rate": 0.2})", 20.0, 120.0},
        {R"({"base": "сто"})", 20.0, 120.0},  // not a number: amounts stay as read
        {R"({"base": null, "vat": 5})", 20.0, 120.0},
    };
    for (const auto& c : cases) {
        // _apply_override changes the record in place, so each case needs a new one.
        invoice::InvoiceFields f = read_doc();
        _apply_override(f, Json::parse(c.correction));
        EXPECT_EQ(f.vat, c.vat) << c.correction;
        EXPECT_EQ(f.amount_total, c.total) << c.correction;
    }
}

TEST(ApplyOverride, FieldsTypesAndOfficialName) {
    invoice::InvoiceFields f = read_doc();
    _apply_override(f,
                    Json::parse(R"({"doc_type": "", "currency": "", "payment": "", "dir": null})"));
    EXPECT_EQ(f.doc_type, "invoice");  // empty type leaves the read one
    EXPECT_EQ(f.currency, "EUR");
    EXPECT_EQ(f.payment, "");  // empty payment clears it
    EXPECT_EQ(f.dir_override, "");
    EXPECT_EQ(f.official_name, "СТАРО ООД");

    // The null date keeps the read one, and the blanks around 602 are cut off. The changed eik is
    // what empties official_name; the first correction had no eik and kept it.
    _apply_override(f, Json::parse(R"({"doc_type": "credit", "dir": "приходна", "eik": "222222222",
                                       "invoice_number": "77", "date": null, "account": " 602 ",
                                       "counter_account": ""})"));
    EXPECT_EQ(f.doc_type, "credit");
    EXPECT_EQ(f.dir_override, "приходна");
    EXPECT_EQ(f.eik, "222222222");
    EXPECT_EQ(f.invoice_number, "77");
    EXPECT_EQ(f.date, "2026-01-02");
    EXPECT_EQ(f.official_name, "");  // the VIES name belonged to the old EIK
    // An account set by hand is the document's own, with or without an EIK to remember it by; an
    // empty one leaves the filling to the row payload.
    EXPECT_EQ(f.account, "602");
    EXPECT_EQ(f.counter_account, "");

    // An empty correction must leave the whole record equal to the read one, not just the fields
    // named above.
    invoice::InvoiceFields g = read_doc();
    _apply_override(g, Json::object());
    EXPECT_EQ(g, read_doc());
}

}  // namespace
}  // namespace tavrix::stores
