// Two copies of tavrix-extractd behind HAProxy, as an office runs them: a folder run through the
// load balancer completes with every document read although one copy is killed in the middle.

#include "run/http_service_private.h"
#include "run/run.h"
#include "testkit/bridge_process.h"
#include "testkit/fake_service.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include "common/files.h"
#include "common/http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Looks only in these fixed folders, not on PATH, and returns the first haproxy this user may
// execute.
std::optional<fs::path> find_haproxy() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin"}) {
        const fs::path p = fs::path(dir) / "haproxy";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// A port on 127.0.0.1 where nothing listens now.
int free_port() {
    const std::string url = testing::refused_url();
    // Takes the digits after the last colon, so the URL has to end in its port.
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// The port from extractd's first line "listening on http://127.0.0.1:PORT".
int port_of(ChildProcess& child) {
    const auto line = child.read_line(std::chrono::seconds(60));
    // 0 stands for no line within the limit or for output that ended early; the test treats it as
    // a failed start.
    if (!line) return 0;
    return std::stoi(line->substr(line->rfind(':') + 1));
}

// The order of the steps matters: the copies must report their ports before the configuration can
// name them, and the balancer must answer before the run starts.
TEST(RunBehindHaproxy, OneCopyKilledInTheMiddleAndEveryDocumentIsRead) {
    const auto haproxy = find_haproxy();
    if (!haproxy) GTEST_SKIP() << "haproxy is not installed (scripts/setup installs it)";
    testing::TempHome home;
    const fs::path dir = testing::make_temp_dir("tavrix-haproxy");
    const fs::path extractd = testing::build_dir() / "tavrix-extractd";
    ASSERT_TRUE(fs::exists(extractd)) << extractd;

    // Port 0 lets the system choose a free port for each copy, so both can run side by side; the
    // chosen one is read back from the output.
    auto first = std::make_unique<ChildProcess>(
        std::vector<std::string>{extractd.string(), "--port", "0", "--jobs", "2"});
    ChildProcess second({extractd.string(), "--port", "0", "--jobs", "2"});
    const int port_a = port_of(*first);
    const int port_b = port_of(second);
    ASSERT_GT(port_a, 0);
    ASSERT_GT(port_b, 0);

    // The configuration README.md describes, on ports of this test.
    const int front = free_port();
    const fs::path cfg = dir / "haproxy.cfg";
    // What lets a request survive the kill is the retry setup. An empty response or failed
    // connection is retried, and redispatch sends the retry to another server. That needs the
    // whole request held in the buffer, hence http-buffer-request and the enlarged bufsize. The
    // health check needs two failures 500 ms apart to drop a server, so until then the retries
    // alone cover the dead copy.
    testing::write_file(cfg,
                        "global\n"
                        "  tune.bufsize 1048576\n"
                        "defaults\n"
                        "  mode http\n"
                        "  timeout connect 2s\n"
                        "  timeout client 180s\n"
                        "  timeout server 180s\n"
                        "  retries 3\n"
                        "  option redispatch 1\n"
                        "  option http-buffer-request\n"
                        "  retry-on conn-failure empty-response junk-response "
                        "response-timeout 503\n"
                        "frontend extract\n"
                        "  bind 127.0.0.1:" +
                            std::to_string(front) +
                            "\n"
                            "  default_backend engines\n"
                            "backend engines\n"
                            "  balance leastconn\n"
                            "  option httpchk GET /version\n"
                            "  http-check expect status 200\n"
                            "  default-server check inter 500ms fall 2 rise 2\n"
                            "  server a 127.0.0.1:" +
                            std::to_string(port_a) +
                            "\n"
                            "  server b 127.0.0.1:" +
                            std::to_string(port_b) + "\n");
    // -db keeps haproxy in the foreground, so the process started here is the one that terminate()
    // later ends.
    ChildProcess balancer({haproxy->string(), "-f", cfg.string(), "-db"});
    const std::string base = "http://127.0.0.1:" + std::to_string(front);

    // Ready once the balancer answers /version from a copy behind it.
    bool ready = false;
    // Up to 600 attempts with 100 ms between them, so at least a minute before giving up; anything
    // but status 200 counts as not ready.
    for (int i = 0; i < 600 && !ready; ++i) {
        const auto resp = common::http_request({.url = base + "/version", .timeout_s = 5});
        ready = resp.status == 200;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready) << "haproxy did not come up";

    const fs::path folder = dir / "month";
    constexpr int COUNT = 10;
    fs::create_directories(folder);
    for (int i = 1; i <= COUNT; ++i) {
        // Names run from f01 to f10, so sorting by name keeps the numeric order. The day is i % 9
        // + 1, which stays one digit after the fixed 0: document 9 gets 01 and document 10 gets
        // 02. Number, supplier and amount differ in each file, so no two look like the same
        // invoice.
        testing::write_lines_pdf(
            folder / ("f" + std::to_string(i / 10) + std::to_string(i % 10) + ".pdf"),
            {{"ФАКТУРА № 00000" + std::to_string(1000 + i),
              "Дата: 0" + std::to_string(i % 9 + 1) + ".03.2026",
              "Доставчик: Фирма " + std::to_string(i) + " ООД, ЕИК 1234567" +
                  std::to_string(10 + i),
              "Получател: Клиент ЕООД", "Общо за плащане: " + std::to_string(100 + i) + ",00 лв.",
              "Този документ е създаден за изпитване на работа през балансьор."}});
    }

    HttpExtractionService service(base);
    // Holds the service by reference, so the service must outlive the run.
    const Reader reader = [&](const fs::path& p) { return analyze(p, service); };
    std::atomic<bool> killed{false};
    const Progress progress = [&](std::size_t position, std::size_t, const std::string&) {
        // Half-way, while documents are being read on both copies, one of them goes away.
        if (position == COUNT / 2 + 1 && !killed.exchange(true)) first->kill_now();
    };
    // Four reads at a time match the two jobs of each of the two copies, so both can be busy when
    // one dies.
    const RunReport report =
        process_folder(folder, TEMPLATES[0].value, "month", false, reader, REVIEW_THRESHOLD,
                       progress, RunControl{.parallel_reads = 4});
    // Without this check the test could pass although the kill never happened.
    EXPECT_TRUE(killed.load());
    EXPECT_TRUE(report.error.empty()) << report.error;
    ASSERT_EQ(report.results.size(), std::size_t(COUNT));
    for (const auto& r : report.results) {
        EXPECT_EQ(r.note, "") << r.src;
        // Fails only when supplier and amount are both missing; either one is enough to show that
        // the text was read.
        EXPECT_FALSE(r.fields.supplier.empty() && !r.fields.amount_total) << r.src;
    }

    // The first copy needs no call here: it is already reaped, and its destructor finds the stored
    // exit code.
    balancer.terminate();
    second.terminate();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tavrix::run
