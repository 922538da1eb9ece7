/*
 * Runs queued connections on threads started on demand, and opens an HTTP server's listening
 * socket. A queued job starts a new thread when the idle ones cannot cover the queue and the cap
 * allows it, and otherwise wakes a waiting thread. The threads take jobs in arrival order. The
 * queue, thread list, idle count and stop flag share one mutex; the jobs themselves run outside
 * it.
 */
#include "common/server_pool.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrix::common {
namespace {

class ConnectionPool final : public httplib::TaskQueue {
  public:
    explicit ConnectionPool(std::size_t max_threads)
        : max_threads_(max_threads ? max_threads : 1) {}
    ~ConnectionPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Every waiting job needs a thread of its own: a connection may keep its thread for long.
        if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
            // A woken thread counts as idle until it has taken its job, so the queue's length is
            // compared: with one idle thread, a second waiting job gives 2 > 1 and starts another.
            threads_.emplace_back([this] { work(); });
        } else {
            wake_.notify_one();
        }
    }

    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // The threads are joined outside the lock, since each needs the mutex to finish. A
            // second call, as from the destructor, finds the list empty.
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;  // stopping, nothing left to serve
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

httplib::TaskQueue* new_connection_pool(std::size_t max_threads) {
    return new ConnectionPool(max_threads);
}

int bind_server(httplib::Server& server, const std::string& host, int port) {
    socket_t listening = INVALID_SOCKET;
    // Set before binding, because this callback is where the socket's handle is obtained.
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
    } else if (!server.bind_to_port(host, port)) {
        bound = -1;
    }
    // The callback above refers to a local variable, so it must be replaced before returning.
    server.set_socket_options(httplib::default_socket_options);
    if (bound <= 0) return -1;
    // Listening again on a listening socket only changes the length of its queue.
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
    return bound;
}

}  // namespace tavrix::common
