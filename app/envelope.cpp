/*
 * Sorts one JSON text into a call, a dialog answer or an error. The message starts out invalid, so
 * an early return only fills in the error text, and the kind is set once its checks have passed.
 */
#include "app/envelope.h"

#include <utility>

namespace tavrix::app {

BridgeMessage read_bridge_message(std::string_view text) {
    BridgeMessage message;
    common::JsonFault fault = common::JsonFault::none;
    auto parsed = common::parse_json(text, &fault);
    if (fault == common::JsonFault::too_deep) {
        message.error = "Редът е вложен по-дълбоко от " + std::to_string(common::MAX_JSON_DEPTH) +
                        " нива и не се чете.";
        return message;
    }
    if (!parsed || !parsed->is_object()) {
        message.error = "Редът не е JSON обект.";
        return message;
    }
    Json& request = *parsed;
    // Taken before the other checks so that a refusal still carries the id; text that fails to
    // parse leaves it null.
    if (auto id = request.find("id"); id != request.end()) message.id = std::move(*id);
    // A message with both keys counts as a dialog answer and its op is ignored.
    if (auto dialog = request.find("dialog"); dialog != request.end()) {
        bool valid = dialog->is_array();
        if (valid) {
            for (auto& item : *dialog) {
                if (!item.is_string()) {
                    valid = false;
                    break;
                }
                // Paths move over while the list is still being checked: with ["/a", 5] the "/a"
                // is already stored when 5 fails, hence the clear below.
                message.dialog.push_back(std::move(item.get_ref<std::string&>()));
            }
        }
        if (!valid) {
            message.dialog.clear();
            message.error = "\"dialog\" трябва да е списък от пътища.";
            return message;
        }
        message.kind = BridgeMessage::Kind::dialog;
        return message;
    }
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        message.error = "Липсва име на операция (\"op\").";
        return message;
    }
    const auto args = request.find("args");
    if (args != request.end() && !args->is_array() && !args->is_null()) {
        message.error = "\"args\" трябва да е списък.";
        return message;
    }
    message.kind = BridgeMessage::Kind::call;
    message.op = std::move(op->get_ref<std::string&>());
    if (args != request.end()) message.args = std::move(*args);
    return message;
}

}  // namespace tavrix::app
