// build/tavrix-serve without a display: the access checks, a real call, the page, the event
// stream and queued dialog answers.
#include "app/api.h"
#include "app/page.h"
#include "app/transport_http.h"
#include "common/json.h"
#include "testkit/bridge_process.h"
#include "testkit/sockets.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace tavrix::app {
namespace {

using tavrix::testing::build_dir;
using tavrix::testing::ChildProcess;
using tavrix::testing::TempHome;
using tavrix::testing::write_file;

// check_request gives 0 for a request that may go on, otherwise the HTTP status of the refusal:
// 401 for the token, 403 for Host or Origin. Each refused case has just one thing wrong, so the
// status names the check that stopped it. The token may come from the header, in the third field,
// or in the fourth; an empty Origin passes.
TEST(RequestChecks, HostOriginAndToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        RequestAuth request;
        int status;
    };
    const Case cases[] = {
        {{"127.0.0.1:4000", "", token, ""}, 0},
        {{"127.0.0.1:4000", "http://127.0.0.1:4000", "", token}, 0},
        {{"127.0.0.1:4000", "", "", ""}, 401},
        {{"127.0.0.1:4000", "", "0123456789abcdef0123456789abcdee", ""}, 401},
        {{"127.0.0.1:4000", "", token.substr(1), ""}, 401},
        {{"127.0.0.1:4000", "", "wrong", token}, 401},  // a wrong header is not rescued
        {{"evil.example:4000", "", token, ""}, 403},    // DNS rebinding
        {{"localhost:4000", "", token, ""}, 403},
        {{"127.0.0.1:4001", "", token, ""}, 403},
        {{"", "", token, ""}, 403},
        {{"127.0.0.1:4000", "http://evil.example", token, ""}, 403},
        {{"127.0.0.1:4000", "null", token, ""}, 403},
        {{"127.0.0.1:4000", "https://127.0.0.1:4000", token, ""}, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_request(c.request, 4000, token), c.status)
            << c.request.host << " " << c.request.origin << " " << c.request.header_token;
    }
    // An empty server token matches nothing, not even an empty token in the request; plain
    // equality would answer 0 here.
    EXPECT_EQ(check_request({"127.0.0.1:4000", "", "", ""}, 4000, ""), 401);
}

// The 32 hexadecimal digits hold 128 bits, so two equal tokens in a row would mean that they are
// not random.
TEST(RequestChecks, TokensDiffer) {
    const auto a = random_token();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(a, random_token());
}

// Every test gets a server process of its own; SetUp learns the port and the token from it, and
// the helpers use both. home is declared before server, so it exists when the process starts and
// goes away only after the process object.
class ServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{(build_dir() / "tavrix-serve").string()},
            tavrix::testing::EnvChanges{{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt}});
        // The port and the token are not known before this line, so reading it also makes the test
        // wait for the server to start.
        const auto line = server->read_line();
        ASSERT_TRUE(line.has_value());
        address = *line;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
            << address;
        port = std::stoi(m[1]);
        token = m[2];
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        return c;
    }

    // A false result means that no HTTP answer came at all; a refusal such as 401 is a true result
    // with that status.
    httplib::Result call(const Json& body, httplib::Headers headers) {
        return client().Post("/api/call", headers, common::dump_json(body, false),
                             "application/json");
    }

    httplib::Headers with_token() const { return {{"X-Tavrix-Token", token}}; }

    TempHome home;
    std::unique_ptr<ChildProcess> server;
    std::string address;
    std::string token;
    int port = 0;
};

TEST_F(ServeTest, RefusesCallsWithoutTheRightTokenOrFromForeignOrigins) {
    const Json get_config = {{"op", "get_config"}, {"args", Json::array()}};
    const struct {
        httplib::Headers headers;
        int status;
    } cases[] = {
        {{}, 401},
        {{{"X-Tavrix-Token", "0000000000000000000000000000000"}}, 401},
        {{{"X-Tavrix-Token", std::string(32, 'a')}}, 401},
        {{{"X-Tavrix-Token", token}, {"Origin", "http://evil.example"}}, 403},
        {{{"X-Tavrix-Token", token}, {"Origin", "null"}}, 403},
        {{{"X-Tavrix-Token", token}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
        {{{"X-Tavrix-Token", token}, {"Host", "localhost:" + std::to_string(port)}}, 403},
    };
    for (const auto& c : cases) {
        const auto res = call(get_config, c.headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        // Without this header a browser keeps the answer from scripts of other origins.
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "");
        const auto body = common::parse_json(res->body);
        ASSERT_TRUE(body && body->contains("error"));
        EXPECT_FALSE(body->contains("result"));
    }
    // The page and the event stream want the token as well.
    auto c = client();
    EXPECT_EQ(c.Get("/")->status, 401);
    EXPECT_EQ(c.Get("/?token=" + std::string(32, 'b'))->status, 401);
    EXPECT_EQ(c.Get("/api/events")->status, 401);
    EXPECT_EQ(c.Get("/api/ops")->status, 401);
}

TEST_F(ServeTest, AnswersARealCallThePageAndTheOperations) {
    const auto res =
        call({{"op", "set_welcome_off"}, {"args", {true}}},
             {{"X-Tavrix-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(common::parse_json(res->body), Json::parse(R"({"result": {"ok": true}})"));
    // args is left out, which counts as no arguments. The flag set by the request before is read
    // back here, so it outlives a single request.
    const auto config = call({{"op", "get_config"}}, with_token());
    ASSERT_TRUE(config);
    const auto body = common::parse_json(config->body).value_or(Json());
    EXPECT_EQ(body["result"]["welcome_off"], true);
    EXPECT_EQ(body["result"]["version"], TAVRIX_VERSION);

    const auto bad = call({{"args", Json::array()}}, with_token());
    EXPECT_EQ(bad->status, 400);

    auto c = client();
    const auto page = c.Get("/?token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_NE(page->body.find("<title>Tavrix — фактури</title>"), std::string::npos);

    const auto ops = c.Get("/api/ops", with_token());
    ASSERT_TRUE(ops);
    Json expected = Json::array();
    // Json lists compare in order, so the server must give the names in the order of the table.
    for (const auto name : Api::operation_names())
        expected.push_back(name);
    EXPECT_EQ(common::parse_json(ops->body), Json({{"ops", expected}}));
}

// The browser asks for the tab's icon without the token; it gets the page's own mark.
TEST_F(ServeTest, ServesThePagesMarkAsTheIcon) {
    const auto icon = client().Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
    // These eight bytes are the PNG signature; none of them is zero, so the literal is compared
    // whole.
    EXPECT_TRUE(icon->body.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(icon->body, page_icon_png());
}

// A port must be a whole number in range: 12x has a tail and 70000 is above 65535. The reason goes
// to the error output and standard output stays empty, since a starter such as SetUp takes its
// first line for the address.
TEST(ServeOptions, BadPortIsRefused) {
    for (const char* port : {"abc", "12x", "-1", "70000", ""}) {
        SCOPED_TRACE(port);
        const auto result = tavrix::testing::run_process(
            {(build_dir() / "tavrix-serve").string(), "--port", port}, "",
            tavrix::testing::EnvChanges{{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt}});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_NE(result.err.find("bad port"), std::string::npos) << result.err;
    }
}

// Without a desktop the test plays the user: an answer queued through /api/dialog is what
// pick_folder returns, and an opened file becomes an event on the stream. The stream is read on a
// second thread because its request does not return while the stream is open.
TEST_F(ServeTest, QueuedDialogAndOpeningReachTheEventStream) {
    const auto doc = home.file("документ.pdf");
    write_file(doc, "%PDF");

    // The mutex guards stream, which the reader appends to while the test searches it; changed
    // wakes the test after each piece.
    std::mutex mutex;
    std::condition_variable changed;
    std::string stream;
    std::thread reader([&] {
        auto c = client();
        c.Get("/api/events?token=" + token, [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            stream.append(data, size);
            changed.notify_all();
            // Returning false makes the client drop the connection. The server does not end the
            // stream by itself, so the join below depends on this.
            return stream.find("event: open") == std::string::npos;
        });
    });
    {
        std::unique_lock lock(mutex);
        // Waiting for the greeting makes sure the stream is attached before anything is pushed;
        // wait_for frees the mutex meanwhile, so the reader can append.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return stream.find(": connected") != std::string::npos;
        }));
    }

    auto c = client();
    const auto queued =
        c.Post("/api/dialog", with_token(),
               common::dump_json(Json{{"dialog", {home.path().string()}}}), "application/json");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 200);
    EXPECT_EQ(c.Post("/api/dialog", with_token(), R"({"dialog": 5})", "application/json")->status,
              400);
    // The refused body just before has left the queued folder in place, so the pick still gets it.
    const auto picked = call({{"op", "pick_folder"}}, with_token());
    EXPECT_EQ(common::parse_json(picked->body), Json({{"result", home.path().string()}}));

    const auto opened = call({{"op", "open_path"}, {"args", {doc.string()}}}, with_token());
    EXPECT_EQ(common::parse_json(opened->body), Json::parse(R"({"result": {"ok": true}})"));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return stream.find("event: open") != std::string::npos;
        }));
        EXPECT_NE(stream.find("event: open\ndata: " + common::dump_json(Json{doc.string()}, true)),
                  std::string::npos)
            << stream;
    }
    // The reader uses mutex, changed and stream by reference, so it must end before they go out of
    // scope.
    reader.join();
    EXPECT_EQ(server->terminate(), 0);
}

// Every browser tab holds an event stream, and a client may stall halfway through its headers:
// with 20 of each open, calls are still answered. The streams never end, so a server whose
// threads they could all take would not answer at all; the generous time-outs only bound that.
TEST_F(ServeTest, CallsAnswerWhileStreamsAndStalledClientsHoldConnections) {
    using tavrix::testing::LoopbackSocket;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Destroying a socket would give up its connection, so all are kept here until the test ends.
    // Entries 0 to 19 are the streams and 20 to 39 the stalled clients; the last loop depends on
    // that order.
    std::vector<std::unique_ptr<LoopbackSocket>> held;
    for (int i = 0; i < 20; ++i) {
        auto stream = std::make_unique<LoopbackSocket>(port);
        ASSERT_TRUE(
            stream->send("GET /api/events?token=" + token + " HTTP/1.1\r\n" + host + "\r\n"));
        // Being connected is not enough: the greeting shows that the server is really serving this
        // stream before the next one is opened.
        ASSERT_TRUE(stream->read_until(": connected")) << "stream " << i << " not served";
        held.push_back(std::move(stream));
    }
    for (int i = 0; i < 20; ++i) {
        auto stalled = std::make_unique<LoopbackSocket>(port);
        // The text breaks off inside the Host line, and the blank line that ends the headers never
        // comes, so the server is left waiting for the rest.
        ASSERT_TRUE(stalled->send("POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:"));
        held.push_back(std::move(stalled));
    }
    for (int i = 0; i < 5; ++i) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(60, 0);
        c.set_read_timeout(60, 0);
        c.set_write_timeout(60, 0);
        const auto res = c.Post("/api/call", with_token(), R"({"op": "get_config", "args": []})",
                                "application/json");
        ASSERT_TRUE(res) << "call " << i << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
    // A push still reaches every stream.
    const auto doc = home.file("a.pdf");
    write_file(doc, "%PDF");
    ASSERT_EQ(call({{"op", "open_path"}, {"args", {doc.string()}}}, with_token())->status, 200);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(held[i]->read_until("event: open")) << "stream " << i;
}

// Nesting far deeper than any call holds is refused with a reason, and the server goes on.
TEST_F(ServeTest, TooDeepBodiesAreRefused) {
    // The brackets balance, so the body is valid JSON and its depth is the only reason to refuse
    // it. A parser that recursed once per level could run out of stack at 80000; the call at the
    // end shows that the process still answers.
    const std::string deep = R"({"op": "get_config", "args": [)" + std::string(80000, '[') +
                             std::string(80000, ']') + "]}";
    auto c = client();
    const auto res = c.Post("/api/call", with_token(), deep, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(common::parse_json(res->body),
              Json({{"error", "Заявката е вложена твърде дълбоко."}}));
    EXPECT_EQ(call({{"op", "get_config"}}, with_token())->status, 200);
}

}  // namespace
}  // namespace tavrix::app
