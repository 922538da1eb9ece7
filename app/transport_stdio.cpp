#include "app/transport_stdio.h"

#include "app/api.h"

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

// The queued dialog answer of a {"dialog": [...]} line; false when it is not a list of texts.
bool dialog_paths(const Json& value, std::vector<std::string>& paths) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
        paths.push_back(item.get<std::string>());
    }
    return true;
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
        const auto parsed = common::parse_json(line);
        if (!parsed || !parsed->is_object()) {
            writer.write(line_error(nullptr, "Редът не е JSON обект."));
            continue;
        }
        const Json& request = *parsed;
        const Json id = request.contains("id") ? request["id"] : Json();
        if (request.contains("dialog")) {
            std::vector<std::string> paths;
            if (!dialog_paths(request["dialog"], paths)) {
                writer.write(line_error(id, "\"dialog\" трябва да е списък от пътища."));
                continue;
            }
            host->queue_dialog(std::move(paths));
            continue;
        }
        const auto op = request.find("op");
        if (op == request.end() || !op->is_string()) {
            writer.write(line_error(id, "Липсва име на операция (\"op\")."));
            continue;
        }
        const auto args = request.find("args");
        if (args != request.end() && !args->is_array() && !args->is_null()) {
            writer.write(line_error(id, "\"args\" трябва да е списък."));
            continue;
        }
        Json result = api.call(op->get<std::string>(), args == request.end() ? Json() : *args);
        writer.write(Json{{"id", id}, {"result", std::move(result)}});
    }
    return 0;
}

}  // namespace tavrix::app
