// Shared pieces of the web view tests: GTK set up once per program, a scheme
// handler serving test pages under lmrtest://app/, a recording navigation
// delegate, and a fixture showing one web view in a window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"
#include "platform/webkit/URLSchemeTask.h"
#include "platform/webkit/WebView.h"

namespace lumora::webkit::test {

// Gives each web view test its own page server, recording delegate, configuration and window,
// after GTK has been set up for the whole program. A test fills the server's pages, adjusts the
// configuration and then calls makeWebView(), which builds the view from it. Requests for the
// lmrtest scheme come back to PageServer, while navigation events become lists and counts in the
// delegate. The waiting helpers compare those counts before and after while they pump the main
// loop.
class GtkEnvironment : public ::testing::Environment {
 public:
  // gtk_init_check reports a missing display instead of ending the program. A fatal failure here
  // makes GoogleTest skip the tests themselves.
  void SetUp() override { ASSERT_TRUE(gtk_init_check()) << "the web view tests need a display (run under xvfb-run)"; }
};

// The variable exists for its initialiser, which registers the environment before main runs the
// tests. Being inline, it is one object however many files include this header, and GoogleTest
// takes ownership of the environment.
inline ::testing::Environment* const kGtkEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

inline constexpr std::chrono::milliseconds kPageTimeout{20000};

// Serves `pages` by path; other paths answer 404. `custom` paths are answered by
// the test itself.
class PageServer : public URLSchemeHandler {
 public:
  struct Page {
    int status = 200;
    std::string mimeType = "text/html";
    std::string body;
  };
  std::map<std::string, Page> pages;
  std::map<std::string, std::function<void(const std::shared_ptr<URLSchemeTask>&)>> custom;
  std::vector<std::string> requested;
  std::vector<std::shared_ptr<URLSchemeTask>> stopped;

  // Answers within the call, in the order response, data, finish. `custom` is looked up first, so
  // it wins over a page with the same path, and its function must complete the task itself.
  void startURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>& task) override {
    std::string path = task->request().url.path();
    requested.push_back(path);
    if (auto it = custom.find(path); it != custom.end()) {
      it->second(task);
      return;
    }
    auto it = pages.find(path);
    Page page = it != pages.end() ? it->second : Page{404, "text/plain", ""};
    task->didReceiveResponse(URLResponse::http(task->request().url, page.status,
                                               {{"Content-Type", page.mimeType}, {"Cache-Control", "no-cache"}}));
    // An empty body, such as that of a 404, sends no data but still finishes the task.
    if (!page.body.empty()) task->didReceiveData(page.body);
    task->didFinish();
  }
  void stopURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>& task) override { stopped.push_back(task); }
};

class RecordingNavigationDelegate : public NavigationDelegate {
 public:
  std::vector<NavigationAction> actions;
  std::vector<Error> failures;
  int started = 0;
  int finished = 0;
  int terminated = 0;
  // Decides each navigation; allows everything when unset.
  std::function<NavigationActionPolicy(const NavigationAction&)> policy;

  void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                       DecisionHandler decisionHandler) override {
    // Recorded before the decision, so refused navigations appear in `actions` as well.
    actions.push_back(action);
    decisionHandler(policy ? policy(action) : NavigationActionPolicy::Allow);
  }
  void didStartProvisionalNavigation(WebView&) override { ++started; }
  void didFinishNavigation(WebView&) override { ++finished; }
  // Both kinds of failure go into one list, which lets waitForLoad watch a single count.
  void didFailProvisionalNavigation(WebView&, const Error& error) override { failures.push_back(error); }
  void didFailNavigation(WebView&, const Error& error) override { failures.push_back(error); }
  void webContentProcessDidTerminate(WebView&) override { ++terminated; }
};

class WebKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_shared<PageServer>();
    navigation = std::make_shared<RecordingNavigationDelegate>();
    configuration = std::make_shared<WebViewConfiguration>();
    configuration->setURLSchemeHandler(server, "lmrtest");
  }

  void TearDown() override {
    // Windows go first, so they let go of the view's widget before the view is released. The final
    // pump runs work that this has queued.
    for (GtkWidget* window : windows_) gtk_window_destroy(GTK_WINDOW(window));
    webView.reset();
    // A task holds its handler, so the tasks the server kept would keep both alive.
    server->stopped.clear();
    dispatch::pumpPending();
  }

  // Makes the web view from `configuration` and shows it in a window.
  WebView& makeWebView() {
    webView = WebView::create(ui::Rect(0, 0, 400, 300), configuration);
    webView->setNavigationDelegate(navigation);
    show(*webView);
    return *webView;
  }

  // Also used for views that a test opens itself; each window is remembered for TearDown.
  void show(WebView& view) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window), view.widget());
    gtk_window_present(GTK_WINDOW(window));
    windows_.push_back(window);
  }

  // Runs `load` and waits for the next finished (or failed) navigation.
  bool waitForLoad(const std::function<void()>& load) {
    // Taken before load() runs, because load() may pump the loop and finish the navigation itself.
    // The result is true for a failure too and false after the time-out.
    int finished = navigation->finished;
    auto failed = navigation->failures.size();
    load();
    return dispatch::pumpUntil(
        [&] { return navigation->finished > finished || navigation->failures.size() > failed; }, kPageTimeout);
  }

  bool load(const std::string& url) {
    // The parsed URL is used unchecked, so the text must be a valid URL.
    return waitForLoad([&] { webView->loadRequest(URLRequest::withURL(*lumora::URL::parse(url))); });
  }

  struct Evaluation {
    Value result;
    std::optional<Error> error;
  };
  Evaluation evaluate(const std::string& script) {
    std::optional<Evaluation> outcome;
    webView->evaluateJavaScript(script, [&](const Value& result, const std::optional<Error>& error) {
      outcome = Evaluation{result, error};
    });
    // A time-out marks the test as failed but does not stop it; the caller then gets an Evaluation
    // with a default value and no error.
    EXPECT_TRUE(dispatch::pumpUntil([&] { return outcome.has_value(); }, kPageTimeout)) << script;
    return outcome.value_or(Evaluation{});
  }

  std::shared_ptr<PageServer> server;
  std::shared_ptr<RecordingNavigationDelegate> navigation;
  std::shared_ptr<WebViewConfiguration> configuration;
  std::shared_ptr<WebView> webView;

 private:
  std::vector<GtkWidget*> windows_;
};

}  // namespace lumora::webkit::test
