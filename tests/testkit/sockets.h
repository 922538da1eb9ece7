// Raw loopback connections for tests of the HTTP servers: clients that hold a connection open,
// send only part of a request, or read an event stream.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavrix::testing {

// A TCP connection to 127.0.0.1:`port`, closed on destruction.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(int port);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // Tells the server that nothing more will be sent (the write side is shut down).
    void finish_sending();
    // Reads until `marker` has arrived (true) or the connection ends or `limit` passes (false).
    bool read_until(std::string_view marker, std::chrono::seconds limit = std::chrono::seconds(10));
    const std::string& received() const { return received_; }
    // True when the server has closed or reset the connection; never waits.
    bool closed_by_peer() const;

  private:
    int fd_ = -1;
    std::string received_;
};

}  // namespace tavrix::testing
