// Review, private to review/: the steps of a correction and the helpers shared by its files.
#pragma once

#include "common/json.h"
#include "review/review.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::review {

// A page argument as text: text as it is, a number by its JSON form, anything else empty.
std::string _arg_text(const common::Json& value);

// Puts the client first in the settings' `companies` list (at most 30) and stores it as
// `my_company`; an empty client only clears `my_company`. A failed save is reported on stderr.
void _store_client(const std::string& my);

// ---- Corrections --------------------------------------------------------------------------------

// One correction of `row`: applies `change`, stores `keys` with `_mark_reviewed` and answers
// empty text, or rolls every field and both flags back and answers NEUSPEH. Side effects of
// `change` (a remembered account, a cached VIES answer) stay.
std::string _promeni(run::FileResult& row, const std::function<void(run::FileResult&)>& change,
                     const Json& keys);

// Adds `keys` and "reviewed": true to the document's correction record: {"ok": true} when
// stored, {"ok": false} when the file cannot be hashed or the store cannot be written.
Json _mark_reviewed(const run::FileResult& row, const Json& keys);

// Remembers the own-side (`counter` false) or counterparty account for the row's counterparty;
// an empty account forgets it, a counterparty without EIK is not remembered.
void _remember_account(const RunState& state, const run::FileResult& row, std::string_view account,
                       bool counter);

// A net amount or VAT as the page sends it (number or text with commas and blanks): two
// decimals, absolute value; std::nullopt when it does not parse.
std::optional<double> _parse_amount(const Json& value);

}  // namespace tavrix::review
