// The review rule of a row: the reader's note, the confidence, the issuer's check digits, and the
// client company, which must stand on one side of the document when it is known by its number;
// and a stored correction over a fresh reading, which may mark the row reviewed.

#include "run/run_private.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix::run {
namespace {

// The defaults make an ordinary invoice whose confidence passes, so a case needs to name only what
// it changes. The EIK has no default because both its check digits and its match with the client
// matter.
invoice::InvoiceFields reading(std::string eik, std::string recipient_eik, double confidence = 0.9,
                               std::string doc_type = "invoice") {
    invoice::InvoiceFields f;
    f.supplier = "Бор Строй АД";
    f.eik = std::move(eik);
    f.recipient = "Демо Дизайн ЕООД";
    f.recipient_eik = std::move(recipient_eik);
    f.doc_type = std::move(doc_type);
    f.confidence = confidence;
    return f;
}

TEST(RunReviewRule, NoteConfidenceCheckDigitsAndClient) {
    const std::string client = "131129282";
    // The recipient is deliberately some other number, so the client can be found only through the
    // issuer's VAT number, once its BG prefix is set aside.
    invoice::InvoiceFields vat_only = reading("", "999999999");
    vat_only.vat_number = "BG131129282";
    // No EIK and a VAT number from another country: neither may send the row to review when the
    // client is the recipient.
    invoice::InvoiceFields foreign = reading("", "131129282");
    foreign.vat_number = "DE287654321";
    struct Case {
        const char* why;
        invoice::InvoiceFields rec;
        std::string note, client;
        bool review;
    };
    // The confidence limit itself passes: 0.6 is clean and 0.59 is not. The two issuer numbers
    // 131071587 and 131071588 differ only in the last digit, so only the check digits can tell
    // them apart. A branch matches by its first nine digits: 1311292820004 begins with 131129282.
    // An unread recipient is a reason for review on an invoice but not on a receipt. A client
    // given as a name or as too short a number switches the party check off, even though the
    // recipient is a stranger.
    const Case cases[] = {
        {"clean, no client", reading("131071587", ""), "", "", false},
        {"a note", reading("131071587", ""), "не е прочетен", "", true},
        {"confidence 0.59", reading("131071587", "", 0.59), "", "", true},
        {"confidence 0.6", reading("131071587", "", 0.6), "", "", false},
        {"issuer EIK fails its check digits", reading("131071588", ""), "", "", true},
        {"client is the recipient", reading("131071587", "131129282"), "", client, false},
        {"client is the issuer", reading("131129282", "131071587"), "", client, false},
        {"client typed with its VAT prefix", reading("131071587", "131129282"), "", "BG131129282",
         false},
        {"recipient is a branch of the client", reading("131071587", "1311292820004"), "", client,
         false},
        {"client is neither party", reading("131071587", "175074752"), "", client, true},
        {"recipient not read", reading("131071587", ""), "", client, true},
        {"issuer without EIK, client by its VAT number", vat_only, "", client, false},
        {"foreign issuer, client the recipient", foreign, "", client, false},
        {"receipt naming no buyer", reading("131071587", "", 0.9, "receipt"), "", client, false},
        {"receipt naming another buyer", reading("131071587", "175074752", 0.9, "receipt"), "",
         client, true},
        {"client known only by name", reading("131071587", "175074752"), "", "Демо", false},
        {"a short number is no client", reading("131071587", "175074752"), "", "1311", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_review(c.rec, c.note, c.client), c.review) << c.why;
}

// A correction supplies its fields whether or not it confirms the row. Confirmation needs a real
// true value, not text, and an empty reader note; with a note the corrected supplier is kept but
// the row stays under review.
TEST(RunReviewRule, StoredCorrectionOverAFreshReading) {
    struct Case {
        const char* why;
        Json correction;  // null: none stored
        std::string note;
        bool reviewed, review;
        std::string supplier;
    };
    const Case cases[] = {
        {"no correction", Json(), "", false, true, "Бор Строй АД"},
        {"reviewed correction",
         {{"supplier", "Алфа"}, {"reviewed", true}},
         "",
         true,
         false,
         "Алфа"},
        {"reviewed correction, reader note",
         {{"supplier", "Алфа"}, {"reviewed", true}},
         "не е прочетен",
         false,
         true,
         "Алфа"},
        {"reviewed given as text", {{"reviewed", "да"}}, "", false, true, "Бор Строй АД"},
        {"correction that is no object", Json::array({"Алфа"}), "", false, true, "Бор Строй АД"},
    };
    // The row starts with the opposite of what is expected later, so a value left over from before
    // would show.
    for (const auto& c : cases) {
        // What the row held before (an earlier reading) never survives the new one.
        FileResult row{.reviewed = true,
                       .note = "дубликат на a.pdf",
                       .account_filled = true,
                       .counter_filled = true};
        // Confidence 0.3 alone would send the row to review, so only a confirmed correction can
        // clear it. The empty client keeps the party check out of the result.
        settle_reading(row, ReadResult{reading("131071587", "", 0.3), c.note},
                       c.correction.is_null() ? nullptr : &c.correction, "");
        EXPECT_EQ(row.reviewed, c.reviewed) << c.why;
        EXPECT_EQ(row.needs_review, c.review) << c.why;
        EXPECT_EQ(row.fields.supplier, c.supplier) << c.why;
        EXPECT_EQ(row.note, c.note) << c.why;
        EXPECT_FALSE(row.account_filled || row.counter_filled) << c.why;
    }
}

}  // namespace
}  // namespace tavrix::run
