// What the browser's page posts on its message channel, without a display: the
// page's text is read within the nesting limit, and ids the page chose are echoed cut.
#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/webkit/UserContentController.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"
#include "test_file_fixture.h"

using lumora::Value;

namespace {

class InAppBrowserMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin->setCommandDelegate(recorder);
    plugin->pluginInitialize();
    // An open in the app's own web view (there is none here) gives the event callback.
    const LMRAction* open = plugin->actionNamed("open");
    ASSERT_NE(open, nullptr);
    (*open)(*plugin, LMRInvokedUrlCommand(Value::array({"https://example.org/", "_self", ""}), "events",
                                          "InAppBrowser", "open"));
    ASSERT_EQ(recorder->resultsFor("events").size(), 1u);
  }

  void post(Value body) {
    plugin->didReceiveScriptMessage(*controller, lumora::webkit::ScriptMessage{"lumora_iab", std::move(body)});
  }

  std::shared_ptr<lumora::test::ResultRecorder> recorder = std::make_shared<lumora::test::ResultRecorder>();
  std::shared_ptr<LMRWKInAppBrowser> plugin = std::make_shared<LMRWKInAppBrowser>();
  std::shared_ptr<lumora::webkit::UserContentController> controller =
      std::make_shared<lumora::webkit::UserContentController>();
};

// Deeper text would be taken whole and then written out recursively when answered,
// overflowing the main thread's stack.
TEST_F(InAppBrowserMessages, PageTextIsReadWithinTheNestingLimit) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string limit = std::string(lumora::kMaxJsonDepth, '[') + std::string(lumora::kMaxJsonDepth, ']');
  struct Case {
    std::string d;
    unsigned status;
  } cases[] = {{"[1,2]", LMRCommandStatusOK},
               {limit, LMRCommandStatusOK},
               {deep, LMRCommandStatusJSONError},
               {"5", LMRCommandStatusJSONError},
               {"[1", LMRCommandStatusJSONError}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "InAppBrowser" + std::to_string(++n);
    post({{"id", id}, {"d", c.d}});
    auto answers = recorder->resultsFor(id);
    ASSERT_EQ(answers.size(), 1u) << c.d.substr(0, 20);
    EXPECT_EQ(answers[0]->status(), c.status) << c.d.substr(0, 20);
  }

  // A page message: only what the reader takes becomes a "message" event.
  post(deep);
  post(limit);
  auto events = recorder->resultsFor("events");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->message().value("type", ""), "message");
  EXPECT_EQ(events[1]->message()["data"].dump(), limit);
}

TEST_F(InAppBrowserMessages, APageChosenCallbackIdIsLoggedCut) {
  lumora::LogCapture log;
  const std::string id = "x" + std::string(5000, 'y');
  post({{"id", id}, {"d", "[1]"}});
  EXPECT_TRUE(log.contains("InAppBrowser callback called with invalid callbackId: " + id.substr(0, 1024) +
                           "... (5001 bytes)"))
      << (log.lines().empty() ? std::string() : log.lines().back().substr(0, 200));
  post({{"id", "short"}});
  EXPECT_TRUE(log.contains("InAppBrowser callback called with invalid callbackId: short"));
}

}  // namespace

// Text that is no URL with a scheme opens nothing: the callback hears "invalid URL" (and
// the script wrapper's "loaderror" listeners with it) and stays registered for later events.
TEST(InAppBrowserOpen, TextThatIsNoURLIsRefused) {
  auto recorder = std::make_shared<lumora::test::ResultRecorder>();
  auto plugin = std::make_shared<LMRWKInAppBrowser>();
  plugin->setCommandDelegate(recorder);
  plugin->pluginInitialize();
  const LMRAction* open = plugin->actionNamed("open");
  ASSERT_NE(open, nullptr);
  int n = 0;
  for (const char* text : {"http://[::1", "", ":no-scheme"}) {
    SCOPED_TRACE(text);
    const std::string id = "Bad" + std::to_string(++n);
    (*open)(*plugin, LMRInvokedUrlCommand(Value::array({text, "_blank", ""}), id, "InAppBrowser", "open"));
    auto answers = recorder->resultsFor(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->status(), LMRCommandStatusError);
    EXPECT_EQ(answers[0]->message(), Value("invalid URL"));
    EXPECT_TRUE(answers[0]->keepCallback());
  }
}
