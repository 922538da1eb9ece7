// The bridge, private to app/: what the files of `Api`'s operations share.
#pragma once

#include "app/api.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tavrix::app {

// Thrown by argument readers when the page sent something of the wrong shape; `call` turns it
// into an error record.
struct BadArguments : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text argument: text as is, null as empty; anything else is a wrong argument (BadArguments).
std::string text_arg(const Json& value);

// The rows a correction answers with, from its optional last argument.
review::Rows answer_rows(const Json& options);

Json error_record(std::string message);

// A payload that may come as JSON text or as a record; std::nullopt when it is neither.
std::optional<Json> payload_object(const Json& payload);

}  // namespace tavrix::app
