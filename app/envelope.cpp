/*
 * Turns the text of one bridge message into a BridgeMessage that is a call, a dialog answer or
 * invalid with a reason. The checks run from the outside in: nesting depth, object, id, then
 * either the dialog list or the operation and its arguments. The first failed check ends the
 * reading, and whatever was read before it stays in the result.
 */
#include "app/envelope.h"

#include <utility>

namespace tavrix::app {
namespace {

// Takes the message by value and hands it back, so an id or op already read survives into the
// refusal.
BridgeMessage invalid(BridgeMessage message, BridgeMessage::Fault fault, std::string error) {
    message.kind = BridgeMessage::Kind::invalid;
    message.fault = fault;
    message.error = std::move(error);
    return message;
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text, MessageForms forms) {
    using Fault = BridgeMessage::Fault;
    BridgeMessage message;
    common::JsonFault fault = common::JsonFault::none;
    auto parsed = common::parse_json(text, &fault);
    // Tested before the general check, which would otherwise report excessive nesting as "not an
    // object".
    if (fault == common::JsonFault::too_deep) {
        return invalid(std::move(message), Fault::too_deep,
                       "Редът е вложен по-дълбоко от " + std::to_string(common::MAX_JSON_DEPTH) +
                           " нива и не се чете.");
    }
    if (!parsed || !parsed->is_object()) {
        return invalid(std::move(message), Fault::not_object, "Редът не е JSON обект.");
    }
    Json& request = *parsed;
    // Read ahead of the other fields so that later refusals can still be matched to their request.
    if (auto id = request.find("id"); id != request.end()) message.id = std::move(*id);
    const auto dialog = request.find("dialog");
    // A message that names a dialog answer is one where dialogs are taken; where only they are
    // taken, every message is read as one.
    const bool dialog_form = forms == MessageForms::dialogs ||
                             (forms == MessageForms::calls_and_dialogs && dialog != request.end());
    if (dialog_form) {
        bool valid = dialog != request.end() && dialog->is_array();
        if (valid) {
            // An empty list passes and gives a dialog answer without paths.
            for (auto& item : *dialog) {
                if (!item.is_string()) {
                    valid = false;
                    break;
                }
                message.dialog.push_back(std::move(item.get_ref<std::string&>()));
            }
        }
        if (!valid) {
            // Drops the paths moved before the bad item: ["a", 5] has already stored "a" when 5
            // fails.
            message.dialog.clear();
            return invalid(std::move(message), Fault::bad_dialog,
                           "\"dialog\" трябва да е списък от пътища.");
        }
        message.kind = BridgeMessage::Kind::dialog;
        return message;
    }
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return invalid(std::move(message), Fault::no_op, "Липсва име на операция (\"op\").");
    }
    message.op = std::move(op->get_ref<std::string&>());
    if (auto args = request.find("args"); args != request.end()) message.args = std::move(*args);
    // Absent args stay null and count as a call without arguments, while {} is refused.
    if (!message.args.is_array() && !message.args.is_null()) {
        return invalid(std::move(message), Fault::bad_args, "\"args\" трябва да е списък.");
    }
    message.kind = BridgeMessage::Kind::call;
    return message;
}

}  // namespace tavrix::app
