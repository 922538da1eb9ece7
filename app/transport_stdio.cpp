/*
 * Turns input lines into operation calls and writes the answers as JSON lines. The calling thread
 * reads and parses, while a runner thread takes messages from a shared queue and handles them one
 * at a time; both write through one LineWriter. At end of input the reader sets a flag and joins
 * the runner, which first finishes the queue.
 */
#include "app/transport_stdio.h"

#include "app/api.h"
#include "app/envelope.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrix::app {
namespace {

// Writes whole lines; pushes may come from threads of an operation while the main loop waits.
class LineWriter {
  public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    void write(const Json& value) {
        const std::string line = common::dump_json(value, false) + "\n";
        // One lock covers text and flush, so lines from two threads never mix.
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
    // The sink refers to writer, which is therefore declared before the host and the Api and
    // destroyed after them.
    const EventSink sink = [&writer](std::string_view event, const Json& args) {
        writer.write(Json{{"event", event}, {"args", args}});
    };
    auto host = std::make_shared<ScriptedHost>(sink);
    Api api(host, sink);

    // Lines wait here for the one thread that runs them in input order; reading goes on
    // meanwhile, so that a stop can reach a run in progress.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<BridgeMessage> queue;
    bool input_done = false;
    std::thread runner([&] {
        for (;;) {
            BridgeMessage message;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return input_done || !queue.empty(); });
                // An empty queue here means that input has ended; lines still queued at that point
                // are run first.
                if (queue.empty()) return;
                message = std::move(queue.front());
                queue.pop_front();
            }
            if (message.kind == BridgeMessage::Kind::invalid) {
                writer.write(line_error(message.id, std::move(message.error)));
            } else if (message.kind == BridgeMessage::Kind::dialog) {
                // Handled in queue order, so a dialog line is in place before the call on the next
                // line runs.
                host->queue_dialog(std::move(message.dialog));
            } else {
                Json result = api.call(message.op, message.args);
                writer.write(Json{{"id", std::move(message.id)}, {"result", std::move(result)}});
            }
        }
    });

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        BridgeMessage message = read_bridge_message(line);
        if (message.kind == BridgeMessage::Kind::call && message.op == "stop_run") {
            // Runs on the reading thread, possibly while the runner is inside another call of the
            // same Api.
            Json result = api.call(message.op, message.args);
            writer.write(Json{{"id", std::move(message.id)}, {"result", std::move(result)}});
            continue;
        }
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(message));
        }
        wake.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex; otherwise the runner could miss the wake-up between its test and
        // its wait, and join would hang.
        input_done = true;
    }
    wake.notify_one();
    runner.join();
    return 0;
}

}  // namespace tavrix::app
