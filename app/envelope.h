// The envelope of one bridge message: a JSON object {"id": ANY, "op": NAME, "args": [...]} that
// asks for an operation, or {"dialog": [PATH, ...]} that queues a dialog answer. Reading it is
// kept apart from the transports so that every way in checks messages the same way.
#pragma once

#include "common/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

using common::Json;

struct BridgeMessage {
    enum class Kind { call, dialog, invalid };
    Kind kind = Kind::invalid;
    Json id;                          // null when absent
    std::string op;                   // for a call
    Json args;                        // for a call: null or an array
    std::vector<std::string> dialog;  // for a dialog answer
    std::string error;                // for an invalid message: Bulgarian text for the answer
};

// Reads one message. Never throws; anything that is not a valid envelope comes back `invalid`
// with the id when one could be read.
BridgeMessage read_bridge_message(std::string_view text);

}  // namespace tavrix::app
