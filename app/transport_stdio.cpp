#include "app/transport_stdio.h"

#include "app/api.h"
#include "app/envelope.h"

#include <memory>
#include <mutex>
#include <string>

namespace tavrix::app {
namespace {

// Writes whole lines; pushes may come from threads of an operation while the main loop waits.
class LineWriter {
  public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    void write(const Json& value) {
        const std::string line = common::dump_json(value, false) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
    }

  private:
    std::FILE* out_;
    std::mutex mutex_;
};

Json line_error(const Json& id, std::string message) {
    return Json{{"id", id}, {"error", std::move(message)}};
}

}  // namespace

int run_stdio_bridge(std::istream& in, std::FILE* out) {
    LineWriter writer(out);
    const EventSink sink = [&writer](std::string_view event, const Json& args) {
        writer.write(Json{{"event", event}, {"args", args}});
    };
    auto host = std::make_shared<ScriptedHost>(sink);
    Api api(host, sink);

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        BridgeMessage message = read_bridge_message(line);
        if (message.kind == BridgeMessage::Kind::invalid) {
            writer.write(line_error(message.id, std::move(message.error)));
            continue;
        }
        if (message.kind == BridgeMessage::Kind::dialog) {
            host->queue_dialog(std::move(message.dialog));
            continue;
        }
        Json result = api.call(message.op, message.args);
        writer.write(Json{{"id", std::move(message.id)}, {"result", std::move(result)}});
    }
    return 0;
}

}  // namespace tavrix::app
