// The work both engines share, each engine behind a small host of the test's own:
// the error page, commands from script, and the plugins' veto on navigation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "localserver/LMRWKWebViewEngine.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/webkit/UserContentController.h"
#include "webview/LMRNavigationPolicy.h"
#include "webview/LMRWebViewEngine.h"

namespace {

using lumora::URL;
using lumora::Value;
namespace webkit = lumora::webkit;

struct FakeHost : LMRWebViewEngineHost {
  std::optional<URL> error;
  std::string folder = "www";
  std::optional<std::string> scheme;
  std::vector<std::shared_ptr<LMRPlugin>> plugins;
  std::vector<std::string> submitted;

  std::string startPageOrDefault() const override { return "index.html"; }
  std::optional<URL> errorURL() const override { return error; }
  const std::string& wwwFolderName() const override { return folder; }
  const std::optional<std::string>& appScheme() const override { return scheme; }
  void setAppScheme(std::optional<std::string> value) override { scheme = std::move(value); }
  void submitCommand(const LMRInvokedUrlCommand& command) override {
    submitted.push_back(command.className() + "." + command.methodName());
  }
  std::vector<std::shared_ptr<LMRPlugin>> pluginSnapshot() const override { return plugins; }
};

struct Engine {
  const char* name;
  std::shared_ptr<LMRWebViewEngineCore> engine;
};

// Both engines, fresh, without their web views built: the shared work needs none.
std::vector<Engine> bothEngines(const std::shared_ptr<FakeHost>& host) {
  std::vector<Engine> engines{{"built-in", LMRWebViewEngine::initWithFrame({0, 0, 10, 10})},
                              {"local server", LMRWKWebViewEngine::initWithFrame({0, 0, 10, 10})}};
  for (auto& e : engines) e.engine->setHost(host);
  return engines;
}

// The error page shows the whole failure text, is not shown again for its own
// failure (which would never end), and not for a load that was only cancelled or
// replaced; the next real failure shows it again.
TEST(EngineCore, ErrorPageOncePerFailureWithTheWholeText) {
  auto host = std::make_shared<FakeHost>();
  host->error = URL::parse("https://example.invalid/error.html");
  const webkit::Error failed{webkit::kURLErrorDomain, -1100, "gone"};
  const webkit::Error cancelled{webkit::kURLErrorDomain, webkit::kURLErrorCancelled, "cancelled"};
  const webkit::Error interrupted{"WebKitPolicyError", 102, "interrupted"};
  const std::string errorPage =
      "https://example.invalid/error.html?error=Failed%20to%20load%20webpage%20with%20error:%20gone";
  for (auto& [name, engine] : bothEngines(host)) {
    SCOPED_TRACE(name);
    lumora::LogCapture log;
    auto view = webkit::WebView::create();
    struct Step {
      const webkit::Error& error;
      std::size_t shown;  // times the error page was loaded so far
    };
    const Step steps[] = {
        {cancelled, 0},    // a replaced load: nothing failed
        {interrupted, 0},  // stopped by a decision
        {failed, 1},
        {failed, 1},       // the error page's own failure
        {failed, 2},
        {cancelled, 2},    // the error page's load, replaced
        {failed, 3},
    };
    for (const Step& step : steps) {
      engine->didFailNavigation(*view, step.error);
      EXPECT_EQ(log.count(errorPage), step.shown) << step.error.localizedDescription;
    }
    EXPECT_TRUE(log.contains("Failed to load webpage with error: gone"));
  }

  host->error.reset();
  for (auto& [name, engine] : bothEngines(host)) {
    lumora::LogCapture log;
    engine->didFailNavigation(*webkit::WebView::create(), failed);
    EXPECT_FALSE(log.containsSubstring("?error=")) << name;
  }
}

TEST(EngineCore, CommandsFromScriptGoToTheHost) {
  auto host = std::make_shared<FakeHost>();
  for (auto& [name, engine] : bothEngines(host)) {
    SCOPED_TRACE(name);
    host->submitted.clear();
    webkit::UserContentController controller;
    engine->didReceiveScriptMessage(controller, {"lumora", Value::array({"cb1", "Echo", "echo", {"hi"}})});
    engine->didReceiveScriptMessage(controller, {"lumora", R"(["cb2","Echo","again",[]])"});
    engine->didReceiveScriptMessage(controller, {"other", Value::array({"cb3", "Echo", "echo", {"x"}})});
    engine->didReceiveScriptMessage(controller, {"lumora", Value::array({"cb4"})});  // not a command entry
    lumora::LogCapture log;
    engine->didReceiveScriptMessage(controller, {"lumoraRefused", Value::array({"frame", "https://ads.example", ""})});
    EXPECT_EQ(host->submitted, (std::vector<std::string>{"Echo.echo", "Echo.again"}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Bridge: refused a command from a frame of https://ads.example:", 0), 0u);
  }
}

struct Judge : LMRPlugin, LMRNavigationPolicyHook {
  Judge(std::string name, bool answer, std::vector<std::string>& asked) : name(std::move(name)), answer(answer), asked(asked) {}
  bool shouldOverrideLoadWithRequest(const LMRNavigationRequest&, int navigationType) override {
    asked.push_back(name + ":" + std::to_string(navigationType));
    return answer;
  }
  std::string name;
  bool answer;
  std::vector<std::string>& asked;
};

// Plugins that offer the hook are asked in the host's order until one says no;
// others are passed over. With none to ask, file URLs load and anything else is
// posted to be opened elsewhere.
TEST(EngineCore, PluginsVetoNavigations) {
  std::vector<std::string> asked;
  auto host = std::make_shared<FakeHost>();
  auto decide = [](LMRWebViewEngineCore& engine, const std::string& url) {
    webkit::NavigationAction action;
    action.request.url = URL::parse(url).value();
    action.navigationType = webkit::NavigationType::FormSubmitted;
    std::optional<webkit::NavigationActionPolicy> policy;
    engine.decidePolicyForNavigationAction(*webkit::WebView::create(), action,
                                           [&](webkit::NavigationActionPolicy p) { policy = p; });
    return policy;
  };
  const auto allow = webkit::NavigationActionPolicy::Allow;
  const auto cancel = webkit::NavigationActionPolicy::Cancel;
  for (auto& [name, engine] : bothEngines(host)) {
    SCOPED_TRACE(name);
    std::vector<std::string> posted;
    auto token = lumora::NotificationCenter::defaultCenter().addObserver(
        nullptr, LMRPluginHandleOpenURLNotification, nullptr,
        [&](const lumora::Notification& n) { posted.push_back(std::any_cast<URL>(n.object).absoluteString()); });

    host->plugins = {std::make_shared<LMRPlugin>()};  // offers no hook
    EXPECT_EQ(decide(*engine, "file:///app/www/page.html"), allow);
    EXPECT_EQ(decide(*engine, "https://example.com/"), cancel);
    EXPECT_EQ(posted, std::vector<std::string>{"https://example.com/"});

    asked.clear();
    host->plugins = {std::make_shared<Judge>("a", true, asked), std::make_shared<LMRPlugin>(),
                     std::make_shared<Judge>("b", false, asked), std::make_shared<Judge>("c", true, asked)};
    EXPECT_EQ(decide(*engine, "https://example.com/"), cancel);
    EXPECT_EQ(asked, (std::vector<std::string>{"a:1", "b:1"}));

    asked.clear();
    host->plugins = {std::make_shared<Judge>("a", true, asked)};
    EXPECT_EQ(decide(*engine, "https://example.com/"), allow);
    EXPECT_EQ(asked, std::vector<std::string>{"a:1"});
    EXPECT_EQ(posted.size(), 1u);
    lumora::NotificationCenter::defaultCenter().removeObserver(token);
  }
}

}  // namespace
