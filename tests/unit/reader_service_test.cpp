/*
 * Checks the HTTP client of the extraction service against a local fake, and the base64 coding.
 * `call` does not throw for the failures tried here: it returns an answer, or an error text for
 * the user along with the HTTP status. The status is 0 when the server did not refuse, which
 * covers both a good answer and one that cannot be used. The path given to `call` also decides the
 * method, the time limit and the wording of a 404.
 */
#include "common/base64.h"
#include "run/http_service_private.h"

#include "testkit/fake_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrix::run {
namespace {

using testing::FakeReply;
using testing::FakeService;

TEST(HttpService, PostsJsonToTheBaseWithoutTrailingSlashes) {
    FakeService fake;
    fake.set_default(FakeReply::fields({{"supplier", "Пример ООД"}}));
    // Paths begin with a slash, so the slashes at the end of the base must go, or the request
    // would be for `////extract`.
    HttpExtractionService service(fake.url() + "///");
    EXPECT_EQ(service.base_url(), fake.url());

    Json request = {{"text", "Фактура № 1"}};
    const ServiceResult r = service.call("/extract", request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ((*r.answer)["fields"]["supplier"], "Пример ООД");
    EXPECT_EQ(r.status, 0);

    // `/version` goes out as a GET although a body object is passed, so the path and not the
    // argument picks the method.
    ASSERT_TRUE(service.call("/version", Json::object()).ok());
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/extract");
    EXPECT_EQ(reqs[0].content_type, "application/json");
    EXPECT_EQ(reqs[0].body, request);
    EXPECT_EQ(reqs[0].body_kind, "text");
    // The length is in characters: `Фактура № 1` has 11 of them but takes 20 bytes in UTF-8.
    EXPECT_EQ(reqs[0].text_length, 11u);
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].path, "/version");
}

TEST(HttpService, ErrorStatusesAndBadAnswersBecomeMessages) {
    struct Case {
        const char* path;
        FakeReply reply;
        std::string error;
        int status;
    };
    // The server's own text is used when there is any; a missing or empty one gives the general
    // message with the status. Text that is not a string, such as the list with 422, is shown as
    // JSON. Only `/extract-lines` rewords a 404, since for `/extract` the text passes through.
    const Case cases[] = {
        {"/extract", FakeReply::error(500, "Няма кредит."), "Няма кредит.", 500},
        {"/extract", FakeReply::error(502), "Грешка от сървъра (502).", 502},
        {"/extract", FakeReply::error(400, ""), "Грешка от сървъра (400).", 400},
        {"/extract", FakeReply::error(404, "Not Found"), "Not Found", 404},
        {"/extract-lines", FakeReply::error(404, "Not Found"), std::string(MSG_NO_LINES_ENDPOINT),
         404},
        {"/extract-lines", FakeReply::error(503, "Претоварен."), "Претоварен.", 503},
        {"/extract", FakeReply::json({{"detail", Json::array({"поле"})}}, 422), "[\"поле\"]", 422},
        {"/extract", FakeReply::garbage(), std::string(MSG_BAD_ANSWER), 0},
        {"/extract", FakeReply::json(Json::array({1, 2})), std::string(MSG_BAD_ANSWER), 0},
    };
    FakeService fake;
    HttpExtractionService service(fake.url());
    for (const auto& c : cases) {
        fake.push(c.reply);
        const ServiceResult r = service.call(c.path, Json::object());
        EXPECT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status) << c.error;
    }
}

TEST(HttpService, ConnectionFailuresBecomeMessages) {
    {
        FakeService fake;
        // The answer is held back for 5 seconds while the client waits 0.5, so the time-out fires
        // long before it.
        fake.set_default(FakeReply::fields({}).after(5));
        HttpExtractionService service(fake.url(), 0.5);
        EXPECT_EQ(service.call("/extract", Json::object()).error, MSG_TIMEOUT);
    }
    {
        HttpExtractionService service(testing::refused_url());
        EXPECT_EQ(service.call("/extract", Json::object()).error, MSG_NO_CONNECTION);
    }
    {
        testing::ResettingServer server;
        HttpExtractionService service(server.url());
        EXPECT_EQ(service.call("/extract", {{"text", "x"}}).error, MSG_CONNECTION_LOST);
    }
    {
        // An empty base address is accepted when the client is built and is only reported when a
        // call is made.
        HttpExtractionService service("");
        EXPECT_EQ(service.call("/extract", Json::object()).error, "Сървърът не е настроен.");
    }
}

TEST(HttpService, BaseAddressFromTheEnvironment) {
    ::setenv("VTL_SERVER_URL", "https://example.invalid/api//", 1);
    EXPECT_EQ(HttpExtractionService::from_env().base_url(), "https://example.invalid/api");
    ::unsetenv("VTL_SERVER_URL");
    // The variable is read anew at each `from_env`, and when it is unset the base is empty, not an
    // error.
    EXPECT_EQ(HttpExtractionService::from_env().base_url(), "");
}

TEST(HttpService, TimeOutsPerPath) {
    const std::pair<const char*, double> cases[] = {{"/extract", 120},
                                                    {"/extract-lines", 180},
                                                    {"/lines-suggest", 90},
                                                    {"/chat", 45},
                                                    {"/version", 6}};
    for (const auto& [path, seconds] : cases)
        EXPECT_EQ(service_timeout(path), seconds) << path;
}

TEST(Base64, RoundTripsAndRejectsWhatNoEncoderWrites) {
    // The three remainders are covered: 1 byte left over gives `==`, 2 give `=`, and 3 need no
    // padding. The binary case states its length because it holds a NUL, at which a plain literal
    // would be cut.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(common::base64_encode(raw), text);
        EXPECT_EQ(common::base64_decode(text), raw);
    }
    // Missing padding and line breaks inside the text are accepted on decoding, although the
    // encoder writes neither.
    EXPECT_EQ(common::base64_decode("Zm9vYg"), "foob");
    EXPECT_EQ(common::base64_decode("Zm9v\r\nYg=="), "foob");
    // In turn: a character of the URL alphabet, a lone character whose 6 bits cannot fill a byte,
    // padding in the middle, one `=` too many, and a last group with a single character.
    for (const char* bad : {"Zm9v-g==", "Z", "Zm=9v", "Zg===", "Zm9vY==="}) {
        EXPECT_FALSE(common::base64_decode(bad).has_value()) << bad;
    }
    // All 256 byte values, so a mistake with signed `char` or NUL would show.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(common::base64_decode(common::base64_encode(all)), all);
}

}  // namespace
}  // namespace tavrix::run
