// The envelope of one bridge message: a JSON object {"id": ANY, "op": NAME, "args": [...]} that
// asks for an operation, or {"dialog": [PATH, ...]} that queues a dialog answer. Reading it is
// kept apart from the transports so that every way in checks messages the same way; each
// transport only turns the outcome into its own form of answer.
#pragma once

#include "common/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

using common::Json;

// Which messages a way in takes: the scripted bridge takes both, the page's calls only calls,
// the loopback server's dialog queue only dialog answers. A message of a form not taken is read
// as if the keys of the other form were not there.
enum class MessageForms { calls, dialogs, calls_and_dialogs };

struct BridgeMessage {
    enum class Kind { call, dialog, invalid };
    // Why a message is invalid, for transports that answer each reason in words of their own.
    enum class Fault { none, too_deep, not_object, no_op, bad_args, bad_dialog };
    Kind kind = Kind::invalid;
    Fault fault = Fault::none;
    Json id;                          // null when absent
    std::string op;                   // for a call, and for `bad_args`
    Json args;                        // for a call: null or an array; for `bad_args` as sent
    std::vector<std::string> dialog;  // for a dialog answer
    std::string error;                // for an invalid message: Bulgarian text for the answer
};

// Reads one message. Never throws; anything that is not a valid envelope comes back `invalid`
// with the id when one could be read.
BridgeMessage read_bridge_message(std::string_view text,
                                  MessageForms forms = MessageForms::calls_and_dialogs);

}  // namespace tavrix::app
