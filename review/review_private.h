// Helpers shared by the files of the review folder only.
#pragma once

#include "common/json.h"

#include <string>

namespace tavrix::review {

// A page argument as text: text as it is, a number by its JSON form, anything else empty.
std::string _arg_text(const common::Json& value);

// Puts the client first in the settings' `companies` list (at most 30) and stores it as
// `my_company`; an empty client only clears `my_company`. A failed save is reported on stderr.
void _store_client(const std::string& my);

}  // namespace tavrix::review
