// tavrix-bridge: the bridge's operations over JSON lines on standard input and output.
#include "app/transport_stdio.h"
#include "engine/engine.h"

#include <unistd.h>
#include <cstdio>
#include <iostream>

int main(int, char** argv) {
    tavrix::engine::restart_with_ocr_thread_limit(argv);
    // The protocol owns standard output. Libraries that print there on their own would corrupt
    // it, so the protocol keeps a private copy of the descriptor and the process's standard
    // output is pointed at standard error.
    const int protocol_fd = ::dup(STDOUT_FILENO);
    std::FILE* protocol = protocol_fd >= 0 ? ::fdopen(protocol_fd, "w") : nullptr;
    if (protocol == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "tavrix-bridge: cannot set up standard output\n");
        return 1;
    }
    std::ios::sync_with_stdio(false);
    const int code = tavrix::app::run_stdio_bridge(std::cin, protocol);
    std::fclose(protocol);
    return code;
}
