#include "testkit/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavrix::testing {

LoopbackSocket::LoopbackSocket(int port) {
    // Close-on-exec keeps child processes from inheriting the socket and holding the connection
    // open after it is closed here.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackSocket::~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackSocket::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the test process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

void LoopbackSocket::finish_sending() {
    // Closes only the sending side: the peer sees the end of the input, and its reply can still be
    // read.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool LoopbackSocket::read_until(std::string_view marker, std::chrono::seconds limit) {
    // One deadline for the whole call, so a peer that sends byte by byte cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A marker that is already in the buffer returns at once, without reading.
    while (fd_ >= 0 && received_.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        received_.append(buf, static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

bool LoopbackSocket::closed_by_peer() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char byte = 0;
    // Peeking leaves the byte for read_until. A result of 0 is an orderly close; unread data or an
    // empty queue counts as open.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace tavrix::testing
