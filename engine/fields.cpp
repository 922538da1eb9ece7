// The field rules put together: every rule of the engine applied to one layout in the order in
// which later rules use the earlier ones' findings (the type first, the parties before the
// totals), with the confidence last, and the service's `fields` object of a reading. The rules
// themselves live in fields_text.cpp, parties.cpp, unlabelled_parties.cpp, amount_hits.cpp,
// totals.cpp, document.cpp and confidence.cpp.

#include "common/amount.h"
#include "engine/engine_private.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::engine {

DocFields extract_fields(const Layout& layout, std::string_view today) {
    DocFields f;
    internal::read_doc_type(layout, f);
    f.invoice_number = internal::find_number(layout, f.doc_type);
    f.date = internal::find_date(layout);
    internal::read_parties(layout, f);
    internal::read_totals(layout, f);
    bool payment_unread = false;
    f.payment_method = internal::find_payment(layout, &payment_unread);
    if (payment_unread) f.doubts.emplace_back("payment unread");
    if (layout.from_ocr && internal::zero_misread(f.invoice_number)) {
        f.doubts.emplace_back("number misread");
    }
    f.confidence = internal::score(f, today);
    return f;
}

// Missing text and amounts become a default Json(), so that an amount not found is told apart from
// 0. The document type and currency are given a value even when empty, "unknown" and "EUR", while
// the payment method is passed on as it is.
Json fields_json(const DocFields& f) {
    Json j = Json::object();
    auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    auto amount = [](const std::optional<double>& v) { return v ? Json(round2(*v)) : Json(); };
    j["supplier"] = text(f.supplier);
    j["eik"] = text(f.eik);
    j["vat_full"] = text(f.vat_full);
    j["recipient"] = text(f.recipient);
    j["recipient_eik"] = text(f.recipient_eik);
    j["date"] = text(f.date);
    j["amount_total"] = amount(f.amount_total);
    j["vat"] = amount(f.vat);
    j["invoice_number"] = text(f.invoice_number);
    j["doc_type"] = f.doc_type.empty() ? "unknown" : f.doc_type;
    j["currency"] = f.currency.empty() ? "EUR" : f.currency;
    j["payment_method"] = f.payment_method;
    j["confidence"] = round2(f.confidence);
    return j;
}

}  // namespace tavrix::engine
