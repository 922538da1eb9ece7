// The local engine through the service interface and over HTTP (tavrix-extractd), and corpus
// documents end to end from their PDF text.

#include "common/base64.h"
#include "common/http.h"
#include "engine/engine.h"
#include "testkit/doc_corpus.h"
#include "testkit/sockets.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace tavrix::engine {
namespace {

TEST(EngineService, AnswersTheProtocolShapes) {
    // Calls the service inside the test process, with the same paths and JSON bodies that the HTTP
    // tests below send to the separate program.
    auto service = make_local_service();
    auto r = service->call("/extract", Json{{"text", "ФАКТУРА\nФактура № 0000000017\n"}});
    ASSERT_TRUE(r.ok()) << r.error;
    // On a JSON object that is not const, a missing key is added as null, so an answer without
    // "fields" fails the key checks below and does not throw here.
    const Json& fields = (*r.answer)["fields"];
    // A key must be there even when the text gave no value for it; this text has no parties, date
    // or amounts.
    for (const char* key :
         {"supplier", "eik", "recipient", "recipient_eik", "vat_full", "date", "amount_total",
          "vat", "invoice_number", "doc_type", "currency", "payment_method", "confidence"}) {
        EXPECT_TRUE(fields.contains(key)) << key;
    }
    EXPECT_EQ(fields["invoice_number"], "0000000017");
    // A total that was not found is null, so that it cannot be mistaken for an amount of zero.
    EXPECT_EQ(fields["amount_total"], nullptr);
    EXPECT_EQ(fields["currency"], "EUR");

    auto v = service->call("/version", Json());
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v.answer)["version"], TAVRIX_VERSION);
    // Only the type is checked, so the address itself may change without breaking the test.
    EXPECT_TRUE((*v.answer)["download_url"].is_string());
}

TEST(EngineService, BadRequestsFailWithBulgarianMessages) {
    auto service = make_local_service();
    const std::pair<std::string, Json> cases[] = {
        {"/extract", Json::object()},
        {"/extract", Json{{"image_b64", "not base64!"}, {"media_type", "image/png"}}},
        {"/extract", Json{{"images_b64", Json::array()}}},
        {"/extract", Json{{"image_b64", tavrix::common::base64_encode("plain bytes, no image")}}},
        {"/extract-lines", Json::array()},
        {"/nothing", Json::object()}};
    for (const auto& [path, request] : cases) {
        auto r = service->call(path, request);
        EXPECT_FALSE(r.ok()) << path << " " << request.dump();
        EXPECT_GE(r.status, 400);
        EXPECT_FALSE(r.error.empty());
        // Messages to the user are Bulgarian: Cyrillic letters, not an English diagnostic.
        EXPECT_NE(r.error.find("\xD0"), std::string::npos) << r.error;
    }
    EXPECT_EQ(service->call("/nothing", Json::object()).status, 404);
}

TEST(EngineService, SuggestsTheMostSimilarOfferedAccount) {
    auto service = make_local_service();
    // The first row matches by a shared word in another form, "гориво" and "горива". The second
    // has no word in common with its account, so comparing letters alone would not find it. The
    // third fits none of the accounts offered.
    Json request = {
        {"redove", Json::array({Json{{"n", 1}, {"ime", "Дизелово гориво"}},
                                Json{{"n", 2}, {"ime", "Тонер HP 26A"}},
                                Json{{"n", 3}, {"ime", "Нещо съвсем друго"}}})},
        {"smetki", Json::array({Json{{"nomer", "602.1"}, {"ime", "Разходи за горива"}},
                                Json{{"nomer", "601.2"}, {"ime", "Канцеларски материали"}},
                                Json{{"nomer", "602.5"}, {"ime", "Наеми"}}})}};
    auto r = service->call("/lines-suggest", request);
    ASSERT_TRUE(r.ok()) << r.error;
    const Json& rows = (*r.answer)["redove"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["n"], 1);
    EXPECT_EQ(rows[0]["smetka"], "602.1");
    EXPECT_GE(rows[0]["uverenost"].get<double>(), 0.6);
    EXPECT_EQ(rows[1]["smetka"], "601.2");
    // No match is an empty account together with a low score; the row itself is still returned, so
    // the answer keeps one row for each one asked.
    EXPECT_EQ(rows[2]["smetka"], "");
    EXPECT_LT(rows[2]["uverenost"].get<double>(), 0.6);
}

TEST(EngineService, ChatAnswersFromHelpOrSaysItDoesNotKnow) {
    auto service = make_local_service();
    // ASSERT needs a function that returns nothing, so this one uses EXPECT and returns an empty
    // reply on failure. The searches below then fail as well, without reading an answer that is
    // not there.
    auto ask = [&](const std::string& q) {
        Json req = {{"messages", Json::array({Json{{"role", "user"}, {"content", q}}})}};
        auto r = service->call("/chat", req);
        EXPECT_TRUE(r.ok());
        return r.ok() ? (*r.answer)["reply"].get<std::string>() : std::string();
    };
    // The question spells the name in Cyrillic, and the reply has to contain it in Latin letters.
    EXPECT_NE(ask("Как да направя експорт за Микроинвест?").find("Microinvest"), std::string::npos);
    EXPECT_NE(ask("Каква е прогнозата за времето утре?").find("Не знам"), std::string::npos);
}

TEST(EngineService, LinesFromATableLayout) {
    // Runs of spaces part the columns, while single spaces stay inside a name. The figures agree
    // across a row: 10,00 × 5,40 is 54,00 and 2 × 89,90 is 179,80. The two closing rows also hold
    // text and an amount, but they are sums and must not become items.
    const Layout layout = layout_from_text(
        "№   Наименование              Мярка   К-во     Ед. цена    Стойност\n"
        "1   Хартия А4 80 г/м2         пакет   10,00    5,40        54,00\n"
        "2   Тонер HP 26A              бр.     2        89,90       179,80\n"
        "    Общо:                                                  233,80\n"
        "    ДДС 20%:                                               46,76\n");
    const Json lines = lines_from_layout(layout);
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    // The row number is part of the name, as in a PDF's text line.
    EXPECT_EQ(lines[0]["ime"], "1 Хартия А4 80 г/м2");
    EXPECT_EQ(lines[0]["mqrka"], "пакет");
    EXPECT_EQ(lines[0]["kolichestvo"], 10.0);
    EXPECT_EQ(lines[0]["cena"], 5.4);
    EXPECT_EQ(lines[0]["stoinost"], 54.0);
    EXPECT_EQ(lines[1]["stoinost"], 179.8);
}

// One document of every layout, from the text MuPDF extracts from its PDF.
TEST(EngineCorpus, TextPdfsOfEveryLayoutReadRight) {
    const auto dir = testing::make_temp_dir("engine_corpus");
    auto service = make_local_service();
    // Remembers which pairs of layout and document type were already read.
    std::set<std::string> layouts_seen;
    for (const auto& doc : testsupport::make_corpus(44)) {
        // insert reports false in its second part when the pair was there before, so just the
        // first document of a pair is written and read. This saves making a PDF for the repeats.
        if (!layouts_seen.insert(doc.layout + doc.truth["doc_type"].get<std::string>()).second) {
            continue;
        }
        const auto pdf = dir / (doc.id + ".pdf");
        ASSERT_TRUE(testsupport::write_pdf(doc, pdf));
        auto r = service->call("/extract", Json{{"text", testsupport::pdf_text(pdf)}});
        ASSERT_TRUE(r.ok()) << r.error;
        const Json& fields = (*r.answer)["fields"];
        // The messages name the document, layout and field, and EXPECT lets the loop go on, so one
        // run shows every field that is wrong.
        for (const auto& name : testsupport::corpus_fields()) {
            EXPECT_TRUE(testsupport::field_matches(doc.truth[name], fields[name]))
                << doc.id << " " << doc.layout << " " << name << ": want " << doc.truth[name]
                << " got " << fields[name];
        }
        EXPECT_GE(fields["confidence"].get<double>(), 0.9) << doc.id;
    }
    // Guards the test itself: if the corpus shrank to a few kinds, the loop would still pass while
    // checking very little.
    EXPECT_GE(layouts_seen.size(), 10u);
    std::filesystem::remove_all(dir);
}

// tavrix-extractd started as its own process on a free loopback port.
class Extractd : public ::testing::Test {
  protected:
    // Starts the program from the folder of the test binary, with its output tied to a pipe, and
    // learns the port from the first line it prints. The order matters: the pipe must exist before
    // the fork, so that both processes share it.
    void SetUp() override {
        char self[4096] = {};
        // readlink does not end the text with a zero, so one byte of the cleared buffer is kept
        // free for it.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        const auto exe = std::filesystem::path(self).parent_path() / "tavrix-extractd";
        ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // In the child the pipe becomes standard output. Both original ends are then closed,
            // as the copy is enough.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Port 0 lets the system pick a free one, so parallel runs do not collide. The cast
            // gives the closing null the pointer type that a variable argument list needs.
            execl(exe.c_str(), exe.c_str(), "--port", "0", static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit leaves at once, without
            // running the exit handlers or flushing the buffers copied from the test process.
            _exit(127);
        }
        // The parent must give up its writing end: otherwise, if the child died without printing,
        // fgets would never see the end of the pipe and would wait forever.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);
        fclose(f);
        std::string s = line;
        // The port follows the last colon, as an address may hold an earlier one after "http". A
        // line ending in ":40123" gives 40123, and stoi stops at the line break.
        const auto colon = s.rfind(':');
        ASSERT_NE(colon, std::string::npos) << s;
        base_ = "http://127.0.0.1:" + std::to_string(std::stoi(s.substr(colon + 1)));
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed part way. With pid_ still -1, kill would signal
        // every process the user may signal, so the check is essential.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waits until the child is gone, so that none is left behind as a zombie.
            waitpid(pid_, &status, 0);
        }
    }
    // Returns the response unchecked, because the tests use it for refusals as well as for good
    // answers.
    common::HttpResponse post(const std::string& path, const std::string& body) {
        common::HttpRequest req;
        req.method = "POST";
        req.url = base_ + path;
        req.body = body;
        req.headers = {"Content-Type: application/json"};
        return common::http_request(req);
    }
    pid_t pid_ = -1;
    std::string base_;
};

TEST_F(Extractd, ServesTheProtocolOverHttp) {
    common::HttpRequest get;
    get.url = base_ + "/version";
    auto v = common::http_request(get);
    ASSERT_EQ(v.status, 200) << v.error;
    EXPECT_EQ((*common::parse_json(v.body))["version"], TAVRIX_VERSION);

    // The decimal comma and the Bulgarian date must leave as a JSON number and an ISO date:
    // "120,00" as 120.0 and 05.03.2026 as "2026-03-05".
    auto r = post("/extract", common::dump_json(Json{{"text",
                                                      "ФАКТУРА\nФактура № 0000000017\n"
                                                      "Дата: 05.03.2026\nСума за плащане: "
                                                      "120,00\nДДС 20%: 20,00\n"}},
                                                false));
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = common::parse_json(r.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["fields"]["invoice_number"], "0000000017");
    EXPECT_EQ((*answer)["fields"]["amount_total"], 120.0);
    EXPECT_EQ((*answer)["fields"]["date"], "2026-03-05");
}

TEST_F(Extractd, ErrorsCarryADetail) {
    // A body that is not JSON, valid JSON without any input, and an unknown path must look alike
    // to a client: an error status and a JSON object with a text in "detail".
    const std::pair<std::string, std::string> cases[] = {
        {"/extract", "not json"}, {"/extract", "{}"}, {"/unknown", "{}"}};
    for (const auto& [path, body] : cases) {
        auto r = post(path, body);
        EXPECT_GE(r.status, 400) << path << " " << body;
        EXPECT_LT(r.status, 600);
        auto answer = common::parse_json(r.body);
        // Stops here if the body is not JSON or has no "detail", since the next line reads it
        // without a check.
        ASSERT_TRUE(answer && answer->contains("detail")) << r.body;
        EXPECT_FALSE((*answer)["detail"].get<std::string>().empty());
    }
    EXPECT_EQ(post("/unknown", "{}").status, 404);
}

// A PNG file of a few hundred bytes whose header claims `width` x `height` pixels.
std::string png_claiming(uint32_t width, uint32_t height) {
    // PNG stores its numbers with the highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, but the checksum covers the type as well. Both must be
    // right, or the file would be refused as damaged before its size mattered.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
    };
    // 8-bit RGB, no interlace; the pixel data is one small compressed block of zeros.
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string zeros(4096, '\0');
    // The buffer starts at the largest size the result could need; compress then writes the true
    // size back, and the resize below cuts off the unused rest.
    uLongf packed_size = compressBound(uLong(zeros.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
             reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size()));
    packed.resize(packed_size);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// Requests that used to cost gigabytes and minutes: an image whose header claims 400 million
// pixels, text of many megabytes, a body larger than any document, and nesting far deeper than
// any request holds. Each is answered at once, and the server stays up.
TEST_F(Extractd, OversizedRequestsAreRefusedOrCutAtOnce) {
    auto image =
        post("/extract",
             common::dump_json(
                 Json{{"image_b64", tavrix::common::base64_encode(png_claiming(20000, 20000))},
                      {"media_type", "image/png"}},
                 false));
    EXPECT_EQ(image.status, 422) << image.body;
    EXPECT_NE(image.body.find("Изображението е твърде голямо (20000 × 20000 точки"),
              std::string::npos)
        << image.body;

    // Twenty megabytes of text read as their beginning and end, like the reader's own cut.
    std::string text = "ФАКТУРА\nФактура № 0000000017\nДата: 05.03.2026\n";
    while (text.size() < (20u << 20))
        text += "ред от описанието на стоките, който се повтаря\n";
    text += "Сума за плащане: 120,00\n";
    auto long_text = post("/extract", common::dump_json(Json{{"text", text}}, false));
    ASSERT_EQ(long_text.status, 200) << long_text.body;
    EXPECT_EQ((*common::parse_json(long_text.body))["fields"]["invoice_number"], "0000000017");

    auto deep = post("/extract", std::string(140000, '['));
    EXPECT_EQ(deep.status, 400);
    EXPECT_NE(deep.body.find("вложен по-дълбоко от 256 нива"), std::string::npos) << deep.body;

    // A body announced larger than 15 pages can need is refused before it is read.
    testing::LoopbackSocket huge(std::stoi(base_.substr(base_.rfind(':') + 1)));
    ASSERT_TRUE(
        huge.send("POST /extract HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string((128u << 20) + 1) + "\r\n\r\n"));
    // The client gives up sending: the server ends the request without reading a body it would
    // refuse (with a 413, or by closing the connection) and without waiting for its time-out.
    huge.finish_sending();
    huge.read_until("\r\n\r\n");
    const std::string& refused = huge.received();
    EXPECT_TRUE(refused.empty() || refused.starts_with("HTTP/1.1 413")) << refused;

    common::HttpRequest get;
    get.url = base_ + "/version";
    EXPECT_EQ(common::http_request(get).status, 200);
}

// Stalled clients and idle connections never hold every thread: with 20 clients stuck in their
// headers and 50 idle sockets open, calls are answered while all 70 are still held. (The server
// lets such sockets go after its time-outs; a server that could only answer once they are gone
// would show closed sockets here.)
TEST_F(Extractd, AnswersWhileStalledAndIdleClientsHoldConnections) {
    const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
    std::vector<std::unique_ptr<testing::LoopbackSocket>> held;
    for (int i = 0; i < 70; ++i) {
        auto socket = std::make_unique<testing::LoopbackSocket>(port);
        ASSERT_TRUE(socket->connected());
        if (i < 20) {
            ASSERT_TRUE(socket->send("POST /extract HTTP/1.1\r\nHost: 127.0.0.1"));
        }
        held.push_back(std::move(socket));
    }
    for (int i = 0; i < 5; ++i) {
        common::HttpRequest get;
        get.url = base_ + "/version";
        get.timeout_s = 60.0;
        get.connect_timeout_s = 60.0;
        const auto v = common::http_request(get);
        EXPECT_EQ(v.status, 200) << "call " << i << ": " << v.error;
    }
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_FALSE(held[i]->closed_by_peer()) << "socket " << i << " was let go first";
}

}  // namespace
}  // namespace tavrix::engine
