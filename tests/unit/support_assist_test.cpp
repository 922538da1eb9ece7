// The assistant chat against a fake service on 127.0.0.1 (every answer and failure the page can
// meet), remote help where Quick Assist does not exist, and the check of the PDF components.
#include "app/api.h"
#include "engine/engine.h"
#include "run/http_service_private.h"
#include "stores/stores.h"
#include "support/support.h"
#include "testkit/fake_service.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

namespace tavrix::support {
namespace {

using testing::FakeReply;
using testing::FakeService;

// Three turns with alternating roles, so a call that sent only the last question would be noticed.
const Json HISTORY = Json::array({Json{{"role", "user"}, {"content", "Как да експортирам?"}},
                                  Json{{"role", "assistant"}, {"content", "Избери формат."}},
                                  Json{{"role", "user"}, {"content", "А за Алгос?"}}});

TEST(Chat, SendsTheWholeHistoryAndAnswersTheServiceUnchanged) {
    FakeService fake;
    // The extra usage record is there to show that the service's answer is passed on whole, not
    // reduced to its reply text.
    const Json reply = {{"reply", "Избери „Алгос XML“."}, {"usage", {{"tokens", 12}}}};
    fake.set_default(FakeReply::json(reply));

    // The history as a list, as JSON text, as text that does not parse and as a record.
    const std::vector<std::pair<Json, Json>> cases = {
        {HISTORY, HISTORY},
        {Json(HISTORY.dump()), HISTORY},
        {Json("[{не е JSON"), Json::array()},
        {Json{{"role", "user"}}, Json::array()},
        {Json(), Json::array()},
    };
    for (const auto& [given, sent] : cases) {
        // Forgetting the earlier requests lets each case demand exactly one of its own.
        fake.clear_requests();
        // The address ends in a slash here, yet the path checked below is /chat and not //chat.
        EXPECT_EQ(chat(fake.url() + "/", given), reply) << given.dump();
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/chat");
        EXPECT_EQ(requests[0].content_type, "application/json");
        // A history that is no list, or text that does not parse to one, is sent as an empty list.
        // The request still goes out, and the service decides what to answer.
        EXPECT_EQ(requests[0].body, Json({{"messages", sent}})) << given.dump();
    }
}

TEST(Chat, EveryFailureBecomesOneOfTheMessages) {
    FakeService fake;
    const FakeReply html{.status = 502,
                         .body = "<html><body>Bad Gateway</body></html>",
                         .content_type = "text/html"};
    // An error status shows the service's own detail when that is a text and the general message
    // otherwise, as with the list in the 422 case. When no usable answer comes at all, because it
    // is garbage, no record or too late, the message is the one about the connection.
    const std::vector<std::pair<FakeReply, std::string>> cases = {
        {FakeReply::error(429, "Изчерпан лимит за днес."), "Изчерпан лимит за днес."},
        {FakeReply::error(500), "Проблем с помощника."},
        {html, "Проблем с помощника."},
        {FakeReply::json(Json{{"detail", Json::array({1, 2})}}, 422), "Проблем с помощника."},
        {FakeReply::garbage(), "Няма връзка със сървъра."},
        {FakeReply::json(Json::array({"reply"})), "Няма връзка със сървъра."},
        {FakeReply::json({{"reply", "късно"}}).after(5), "Няма връзка със сървъра."},
    };
    for (const auto& [reply, message] : cases) {
        fake.push(reply);
        // The limit of 0.5 is well under the delay of 5 in the late reply, so that case ends by
        // giving up on the service and not by reading its answer.
        EXPECT_EQ(chat(fake.url(), HISTORY, 0.5), Json({{"error", message}})) << reply.body;
    }
    // No address, a refused connection and a connection cut off midway all end in the same message
    // as a garbled answer, so the page has one case to handle.
    EXPECT_EQ(chat("", HISTORY), Json({{"error", "Няма връзка със сървъра."}}));
    EXPECT_EQ(chat(testing::refused_url(), HISTORY), Json({{"error", "Няма връзка със сървъра."}}));
    testing::ResettingServer resetting;
    EXPECT_EQ(chat(resetting.url(), HISTORY), Json({{"error", "Няма връзка със сървъра."}}));
}

// A host whose dialogs and openers answer with empty values, for operations that should not need
// the desktop. Starting a program is the exception: it fails the running test at once, which is
// how the help case proves that nothing was launched.
class NoHost final : public app::HostServices {
  public:
    std::optional<fs::path> choose_folder(const app::DialogRequest&) override { return {}; }
    std::vector<fs::path> choose_files(const app::DialogRequest&) override { return {}; }
    app::OpenOutcome open_path(const fs::path&) override { return {}; }
    std::string show_in_folder(const fs::path&) override { return {}; }
    std::string open_uri(const std::string&) override { return {}; }
    std::string start_program(const std::vector<std::string>&) override {
        ADD_FAILURE() << "nothing is started";
        return {};
    }
};

TEST(Chat, TheBridgeAsksTheRemoteServiceOrTheBuiltInEngine) {
    testing::TempHome home;
    FakeService fake;
    fake.set_default(FakeReply::json({{"reply", "от сървъра"}}));
    const auto host = std::make_shared<NoHost>();

    // The arguments of a bridge call are a list by position, so the history is one element inside
    // it. Here it travels as JSON text, and below as a list.
    app::Api remote(host, {}, std::make_shared<run::HttpExtractionService>(fake.url()));
    EXPECT_EQ(remote.call("chat", Json::array({HISTORY.dump()})), Json({{"reply", "от сървъра"}}));
    ASSERT_EQ(fake.request_count(), 1u);

    // A remote service with an empty address must answer with the connection message and not fall
    // back to the built-in engine.
    app::Api unset(host, {}, std::make_shared<run::HttpExtractionService>(""));
    EXPECT_EQ(unset.call("chat", Json::array({HISTORY})),
              Json({{"error", "Няма връзка със сървъра."}}));

    app::Api local(host, {}, engine::make_local_service());
    const Json answer = local.call("chat", Json::array({HISTORY}));
    ASSERT_TRUE(answer.is_object());
    // The wording of the built-in answer is left open; only its shape is fixed, a reply text and
    // no error.
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(answer.contains("reply") && answer["reply"].is_string()) << answer.dump();
    // The count is still the one request of the remote call, so neither the unset service nor the
    // built-in engine reached the fake server.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(LiveHelp, WithoutQuickAssistTheStorePageOfTheSettingsIsOffered) {
    testing::TempHome home;
    // The same Api object serves both halves of the test. The second answer can only change if the
    // settings are read at each call and not once at construction.
    app::Api api(std::make_shared<NoHost>(), {});
    EXPECT_EQ(api.call("live_help", Json::array()),
              Json({{"ok", false}, {"store", std::string(DEFAULT_QUICKASSIST_STORE)}}));
    ASSERT_TRUE(stores::update_config(
        [](Json& config) { config["quickassist_store_url"] = "https://example.test/qa"; }));
    EXPECT_EQ(api.call("live_help", Json::array()),
              Json({{"ok", false}, {"store", "https://example.test/qa"}}));
}

TEST(SupportContacts, ThePageGetsTheSettingsOrTheirDefaults) {
    testing::TempHome home;
    app::Api api(std::make_shared<NoHost>(), {});
    EXPECT_EQ(api.call("get_config", Json::array())["support"],
              Json({{"email", std::string(DEFAULT_SUPPORT_EMAIL)},
                    {"site", std::string(DEFAULT_SITE_URL)},
                    {"store", std::string(DEFAULT_QUICKASSIST_STORE)}}));
    ASSERT_TRUE(stores::update_config([](Json& config) {
        // Blanks around the address and the slash at the end of the site are typed in on purpose;
        // the page gets both values without them.
        config["support_email"] = "  help@example.test ";
        config["site_url"] = "https://example.test/";
    }));
    const Json support = api.call("get_config", Json::array())["support"];
    EXPECT_EQ(support["email"], "help@example.test");
    EXPECT_EQ(support["site"], "https://example.test");
}

TEST(EnvCheck, TheLinkedReaderAndRendererAreFound) {
    testing::TempHome home;
    app::Api api(std::make_shared<NoHost>(), {});
    // The whole record is compared, so a key added to or dropped from the answer fails here too.
    EXPECT_EQ(api.call("env_check", Json::array()), Json({{"pdf_reader", true},
                                                          {"pdf_renderer", true},
                                                          {"pdf_ok", true},
                                                          {"pdf_library", "MuPDF"}}));
}

}  // namespace
}  // namespace tavrix::support
