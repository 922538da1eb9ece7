// Any bytes as one bridge message line: every line is either a call, a dialog answer or an
// invalid message with a text for the answer, and the answer line can always be written.
#include "app/envelope.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::app;
    const auto message =
        read_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
    switch (message.kind) {
        case BridgeMessage::Kind::call:
            if (!message.args.is_null() && !message.args.is_array()) __builtin_trap();
            break;
        case BridgeMessage::Kind::dialog:
            break;
        case BridgeMessage::Kind::invalid:
            if (message.error.empty()) __builtin_trap();
            break;
    }
    (void)tavrix::common::dump_json(Json{{"id", message.id}, {"error", message.error}}, false);
    return 0;
}
