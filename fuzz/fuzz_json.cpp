// Any bytes as JSON text: the reader must refuse or accept without crashing, and what it
// accepts must write out in both file forms, read back, and write out again to the same text.
#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::common;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = parse_json(text);
    if (!value) return 0;
    for (const bool ascii : {true, false}) {
        const std::string written = dump_json(*value, ascii);
        const auto again = parse_json(written);
        if (!again || dump_json(*again, ascii) != written) __builtin_trap();
    }
    return 0;
}
