/*
 * Stands in for the desktop: dialogs take the oldest queued answer and openings turn into "open"
 * events. No dialog waits for an answer, so it must be queued before the operation that asks for
 * it. The mutex covers the queue alone and is not held while the sink runs. The base class's
 * defaults for updates are here too.
 */
#include "app/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavrix::app {

void ScriptedHost::queue_dialog(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(paths));
}

std::vector<std::string> ScriptedHost::next_answer() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return {};
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::optional<fs::path> ScriptedHost::choose_folder(const DialogRequest&) {
    const auto answer = next_answer();
    // The answer is used up whole: ["/a", "/b"] gives "/a" and drops "/b"; [""] cancels like an
    // empty list.
    if (answer.empty() || answer.front().empty()) return std::nullopt;
    return fs::path(answer.front());
}

std::vector<fs::path> ScriptedHost::choose_files(const DialogRequest&) {
    std::vector<fs::path> files;
    for (const auto& path : next_answer()) {
        if (!path.empty()) files.emplace_back(path);
    }
    return files;
}

OpenOutcome ScriptedHost::open_path(const fs::path& path) {
    if (sink_) sink_("open", Json::array({path.string()}));
    return {.ok = true};
}

std::string ScriptedHost::show_in_folder(const fs::path& path) {
    // The event names the folder, not the file: /a/b.pdf is reported as /a.
    if (sink_) sink_("open", Json::array({path.parent_path().string()}));
    return {};
}

std::string ScriptedHost::open_uri(const std::string& uri) {
    if (sink_) sink_("open", Json::array({uri}));
    return {};
}

std::string ScriptedHost::start_program(const std::vector<std::string>& argv) {
    if (sink_) sink_("open", Json(argv));
    return {};
}

std::string ScriptedHost::start_installer(const std::vector<std::string>& argv) {
    if (sink_) sink_("open", Json(argv));
    return {};
}

std::string HostServices::start_installer(const std::vector<std::string>&) {
    return "инсталаторът се пуска само под Windows";
}

// The timer starts before the flush, which can block on a pipe that nobody reads. _Exit skips
// destructors and exit handlers, so none of them can hold up the end.
void HostServices::end_for_update() {
    // Whatever else hangs, the process ends: the installer waits for it to replace the program.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::_Exit(0);
    }).detach();
    // Answers and events already written must reach their readers before the end.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace tavrix::app
