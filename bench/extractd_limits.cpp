// Figures for tavrix-extractd under its worst requests: a page image at the pixel cap (an A4
// page rendered at 600 dpi), an image whose header claims 20000 x 20000 pixels, four cap-sized
// images at once, and a text body near the body limit. Each case runs against a fresh server;
// the figures are the answer's status, the wall time and the server's peak resident memory.
//
// Usage: bench_extractd_limits [path to tavrix-extractd]  (default: next to this program)
#include "common/base64.h"
#include "common/http.h"
#include "common/json.h"
#include "engine/engine.h"
#include "run/pdf_private.h"

#include "testkit/doc_corpus.h"
#include "testkit/temp_home.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrix;
using common::Json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Ties one server process to a scope: the constructor starts it and learns its address, and the
// destructor stops and reaps it. The destructor signals the stored pid, so an instance must stay
// the single owner of its process.
struct Server {
    pid_t pid = -1;
    std::string base;

    // Port 0 leaves the choice of port to the system, so the address has to come from the child.
    // Its standard output goes into a pipe, and the parent waits for the first line before the
    // constructor returns. A failed pipe leaves pid at -1 and base empty.
    explicit Server(const fs::path& exe) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(exe.c_str(), exe.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now, so a child that exits without printing
        // gives end of file here instead of an endless wait.
        FILE* f = ::fdopen(out[0], "r");
        char line[256] = {};
        if (std::fgets(line, sizeof line, f)) {
            // The port is what follows the last colon: a line ending in ":8123" gives 8123, and
            // stoi stops at the line break.
            const std::string s = line;
            base = "http://127.0.0.1:" + std::to_string(std::stoi(s.substr(s.rfind(':') + 1)));
        }
        std::fclose(f);
    }
    ~Server() {
        // The test matters: kill with -1 would signal every process this user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    // The kernel keeps VmHWM as a high-water mark, so reading it after the request still shows the
    // peak, provided the server is alive. The value is in kB and the division drops the fraction.
    long peak_mb() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
        return -1;
    }
    int post(const std::string& body) const {
        common::HttpRequest req;
        req.method = "POST";
        req.url = base + "/extract";
        req.body = body;
        req.headers = {"Content-Type: application/json"};
        req.timeout_s = 600;
        return common::http_request(req).status;
    }
};

// Signature, IHDR and IEND with no pixel data: 8 + 25 + 12 = 45 bytes, whatever size the header
// claims.
std::string png_claiming(uint32_t width, uint32_t height) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length field counts the data alone, while the CRC covers type and data together, as PNG
    // requires.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
    };
    // The explicit length of 5 keeps the zero bytes, at which a plain C string would end.
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// Callers may post inside the argument list: arguments are evaluated before the clock is read
// here, so the request is timed. The server must still be running for its peak to be read.
void report(const char* what, const Server& server, std::vector<int> statuses,
            Clock::time_point t0) {
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-44s status", what);
    for (int st : statuses)
        std::printf(" %d", st);
    std::printf("  %7.1f s  peak %5ld MB\n", s, server.peak_mb());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path exe = argc > 1
                             ? fs::path(argv[1])
                             : fs::canonical("/proc/self/exe").parent_path() / "tavrix-extractd";
    const fs::path dir = testing::make_temp_dir("tavrix-extractd-bench");
    const auto doc = testsupport::make_corpus(1).front();
    testsupport::write_pdf(doc, dir / "page.pdf");
    // At 600 dpi an A4 page is about 4960 x 7016 pixels, near 35 million.
    const std::string page = run::PdfDocument::open(dir / "page.pdf").render_png(0, 600.0);
    fs::remove_all(dir);
    const std::string page_body = common::dump_json(
        Json{{"image_b64", tavrix::common::base64_encode(page)}, {"media_type", "image/png"}},
        false);
    std::printf("page image at 600 dpi: %zu bytes of PNG\n", page.size());

    {
        Server server(exe);
        const auto t0 = Clock::now();
        const int st = server.post(common::dump_json(
            Json{{"image_b64", tavrix::common::base64_encode(png_claiming(20000, 20000))},
                 {"media_type", "image/png"}},
            false));
        report("image claiming 20000 x 20000", server, {st}, t0);
    }
    {
        Server server(exe);
        const auto t0 = Clock::now();
        report("A4 page at 600 dpi (at the pixel cap)", server, {server.post(page_body)}, t0);
    }
    {
        Server server(exe);
        const auto t0 = Clock::now();
        // Sized before the threads start, so that each writes its own element and no lock is
        // needed; the joins come before the report reads them.
        std::vector<int> statuses(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { statuses[i] = server.post(page_body); });
        for (auto& t : threads)
            t.join();
        report("four of them at once", server, statuses, t0);
    }
    {
        std::string text = "ФАКТУРА\nФактура № 17\nДата: 05.03.2026\n";
        while (text.size() < (120u << 20))
            text += "ред от описанието на стоките, който се повтаря много пъти\n";
        const std::string body = common::dump_json(Json{{"text", text}}, false);
        text.clear();
        Server server(exe);
        const auto t0 = Clock::now();
        report("text of 120 MB", server, {server.post(body)}, t0);
    }
    return 0;
}
