// Connection threads for the loopback HTTP servers (tavrix-serve and tavrix-extractd).
//
// cpp-httplib serves each connection on one task of its task queue for the connection's whole
// life: a kept-alive socket, a client that sends its headers slowly and an open event stream
// each hold one. With its default pool of a few threads, a few such connections starved every
// other request. This pool starts a thread whenever a connection finds none idle, up to a high
// cap, and keeps finished threads for the next connections; only beyond the cap do connections
// wait for a thread. Servers pair it with short read and keep-alive time-outs, so that idle and
// stalled sockets give their threads back soon.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace tavrix::common {

// A task queue for `httplib::Server::new_task_queue`; the server owns and deletes it.
httplib::TaskQueue* new_connection_pool(std::size_t max_threads);

// Binds `server` to `host`:`port` (0: any free port) and returns the port, or -1.
//
// cpp-httplib listens with a queue of five connections not yet accepted. A burst of connections
// (a browser opens several at once; an office's computers share one engine) overflows it, the
// kernel drops the further ones, and their connect waits a second or more for a retry. The
// queue is widened to the system's maximum right after binding.
int bind_server(httplib::Server& server, const std::string& host, int port);

}  // namespace tavrix::common
