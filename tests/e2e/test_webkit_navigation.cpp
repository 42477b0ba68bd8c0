// Navigation policy, script dialogs, new windows, failures and content process
// termination in a real WebKitGTK web view.
#include "webkit_fixture.h"

#include <map>

namespace lumora::webkit::test {
namespace {

// Drives a live web view through small pages held in memory and checks what its delegates were
// told and what the page itself saw. A test prepares server pages, policy or configuration, calls
// makeWebView(), then starts navigations from C++ or from script passed to evaluate(). Policy
// questions, dialogs and finished loads arrive on the main loop, so the tests pump that loop until
// a recorded count, a title or a result changes. Where a load is not reported to the fixture's
// navigation delegate, as with a popup, titleBecomes waits for the document title instead.
bool titleBecomes(WebView& view, const std::string& title) {
  return dispatch::pumpUntil([&] { return view.title() == std::optional<std::string>(title); }, kPageTimeout);
}

TEST_F(WebKitTest, NavigationPolicySeesWebKitTypesAndCanCancel) {
  server->pages["/index.html"].body =
      "<!doctype html><title>index</title><a id='l' href='/next.html'>next</a>"
      "<form id='f' action='/form.html'><input name='q' value='1'></form>";
  server->pages["/next.html"].body = "<!doctype html><title>next</title>";
  server->pages["/form.html"].body = "<!doctype html><title>form</title>";
  // Captured by reference, so clearing it later switches the installed policy without replacing
  // it. While it is true the first load still passes, because its type is Other and not
  // LinkActivated.
  bool cancelLinks = true;
  navigation->policy = [&](const NavigationAction& action) {
    bool cancel = cancelLinks && action.navigationType == NavigationType::LinkActivated;
    return cancel ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
  };
  makeWebView();
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  ASSERT_EQ(navigation->actions.size(), 1u);
  EXPECT_EQ(navigation->actions[0].navigationType, NavigationType::Other);

  // A link click, cancelled: the page stays.
  evaluate("document.getElementById('l').click()");
  // Two actions are the first load and the click. The recorded action is the signal here, since a
  // cancelled click has no finished load to wait for.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return navigation->actions.size() == 2; }, kPageTimeout));
  // This refers into the actions vector, and the next recorded navigation may move its elements.
  // Use it before the next navigation starts.
  const NavigationAction& click = navigation->actions[1];
  // The casts to int pin the raw numbers and not just the enum names: 0 for a link, 1 for a form,
  // 2 for going back and 3 for a reload.
  EXPECT_EQ(static_cast<int>(click.navigationType), 0);
  EXPECT_EQ(click.request.url.absoluteString(), "lmrtest://app/next.html");
  ASSERT_TRUE(click.request.mainDocumentURL);
  EXPECT_EQ(click.request.mainDocumentURL->absoluteString(), "lmrtest://app/next.html");
  ASSERT_TRUE(click.targetFrame);
  EXPECT_TRUE(click.targetFrame->isMainFrame);
  EXPECT_EQ(evaluate("document.title").result, "index");
  EXPECT_EQ(webView->URL()->absoluteString(), "lmrtest://app/index.html");

  // Allowed now; then a form, a reload and going back, each with WebKit's number.
  cancelLinks = false;
  // The click belongs inside the callback. waitForLoad notes its counts first, and evaluate pumps
  // the loop itself, so the load could finish before a later count was taken.
  ASSERT_TRUE(waitForLoad([&] { evaluate("document.getElementById('l').click()"); }));
  EXPECT_EQ(webView->URL()->absoluteString(), "lmrtest://app/next.html");
  ASSERT_TRUE(waitForLoad([&] { webView->reload(); }));
  EXPECT_EQ(static_cast<int>(navigation->actions.back().navigationType), 3);
  ASSERT_TRUE(webView->canGoBack());
  ASSERT_TRUE(waitForLoad([&] { webView->goBack(); }));
  EXPECT_EQ(static_cast<int>(navigation->actions.back().navigationType), 2);
  // Going back has returned to index.html, the page that holds the form. The form has no method,
  // so it is sent as GET and its field becomes ?q=1; the server looks pages up by path and still
  // finds /form.html.
  ASSERT_TRUE(waitForLoad([&] { evaluate("document.getElementById('f').submit()"); }));
  EXPECT_EQ(static_cast<int>(navigation->actions.back().navigationType), 1);
  EXPECT_EQ(webView->URL()->absoluteString(), "lmrtest://app/form.html?q=1");
}

// WebKitGTK does not say which frame a navigation is for; the web view tells frames
// of the page (made by markup or by script, also inside a frame, or sent elsewhere
// by script) from top-level navigations.
TEST_F(WebKitTest, NavigationsOfFramesAreToldFromTopLevelOnes) {
  server->pages["/index.html"].body =
      "<!doctype html><title>index</title><iframe id='a' src='/a.html'></iframe><iframe srcdoc='<p>x'></iframe>";
  server->pages["/a.html"].body = "<!doctype html><title>a</title><iframe src='/nested.html'></iframe>";
  server->pages["/nested.html"].body = "<!doctype html><title>nested</title>";
  server->pages["/next.html"].body = "<!doctype html><title>next</title>";
  makeWebView();
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  // The ready state becomes "complete" after the frames in the markup have loaded, so a.html, its
  // nested frame and the srcdoc frame are through before script adds more.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("document.readyState").result == "complete"; }, kPageTimeout));
  evaluate("var f = document.createElement('iframe'); f.src = '/late.html'; document.body.appendChild(f);"
           "document.getElementById('a').src = '/moved.html'; 0");
  ASSERT_TRUE(waitForLoad([&] { evaluate("location.href = '/next.html'"); }));

  // Keyed by URL, the comparison does not depend on the order in which frames load. A URL asked
  // about twice keeps its last entry.
  std::map<std::string, std::pair<bool, std::string>> seen;  // URL: main frame, main document
  for (const auto& action : navigation->actions) {
    ASSERT_TRUE(action.targetFrame);
    ASSERT_TRUE(action.request.mainDocumentURL);
    seen[action.request.url.absoluteString()] = {action.targetFrame->isMainFrame,
                                                 action.request.mainDocumentURL->absoluteString()};
  }
  const std::string index = "lmrtest://app/index.html";
  // Even the frame inside a.html has index.html as its main document, not a.html. A top-level
  // navigation names its own target, as next.html does.
  const std::map<std::string, std::pair<bool, std::string>> expected = {
      {index, {true, index}},
      {"lmrtest://app/a.html", {false, index}},
      {"about:srcdoc", {false, index}},
      {"lmrtest://app/nested.html", {false, index}},
      {"lmrtest://app/late.html", {false, index}},
      {"lmrtest://app/moved.html", {false, index}},
      {"lmrtest://app/next.html", {true, "lmrtest://app/next.html"}},
  };
  EXPECT_EQ(seen, expected);
}

// Answers every dialog on a later turn of the main loop.
class AnsweringUIDelegate : public UIDelegate {
 public:
  std::vector<std::string> seen;
  void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&,
                               std::function<void()> completionHandler) override {
    seen.push_back("alert:" + message);
    dispatch::mainAsync(completionHandler);
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&,
                                 std::function<void(bool)> completionHandler) override {
    seen.push_back("confirm:" + message);
    if (message == "dropped?") return;  // never answered: the page must not hang
    // The lambda copies message and the handler, because the call has returned by the time it
    // runs. "yes?" is answered true and "no?" false.
    dispatch::mainAsync([=] { completionHandler(message == "yes?"); });
  }
  void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::string& defaultText,
                                   const FrameInfo&,
                                   std::function<void(std::optional<std::string>)> completionHandler) override {
    seen.push_back("prompt:" + prompt + ":" + defaultText);
    // Left empty, the answer reaches the page as null. "name?" with default "def" gives "typed
    // def", while "cancel?" gives null.
    std::optional<std::string> answer;
    if (prompt == "name?") answer = "typed " + defaultText;
    dispatch::mainAsync([=] { completionHandler(answer); });
  }
};

TEST_F(WebKitTest, ScriptDialogsReachTheUIDelegateAndAnswerThePage) {
  auto ui = std::make_shared<AnsweringUIDelegate>();
  makeWebView();
  webView->setUIDelegate(ui);
  ASSERT_TRUE(waitForLoad([&] { webView->loadHTMLString("<p>dialogs</p>", std::nullopt); }));
  // Script evaluates the array from left to right and each dialog holds it up, which fixes the
  // order in ui->seen. The answers queued with mainAsync run because evaluate keeps pumping the
  // main loop.
  auto answers = evaluate(
      "[alert('hi'), confirm('yes?'), confirm('no?'), confirm('dropped?'), prompt('name?', 'def'),"
      " prompt('cancel?')]");
  ASSERT_FALSE(answers.error) << answers.error->localizedDescription;
  // alert has no value and arrives as null; the confirm that was dropped counts as false.
  EXPECT_EQ(answers.result, Value::array({nullptr, true, false, false, "typed def", nullptr}));
  EXPECT_EQ(ui->seen, (std::vector<std::string>{"alert:hi", "confirm:yes?", "confirm:no?", "confirm:dropped?",
                                                "prompt:name?:def", "prompt:cancel?:"}));

  // Without a UI delegate nothing shows: confirm is false and prompt null.
  webView->setUIDelegate(std::weak_ptr<UIDelegate>());
  EXPECT_EQ(evaluate("[confirm('x'), prompt('y', 'z')]").result, Value::array({false, nullptr}));
}

class WindowOpeningUIDelegate : public UIDelegate {
 public:
  // Must be set before a window is requested: createWebView calls it unconditionally, and calling
  // an empty std::function throws.
  std::function<void(WebView&)> show;
  std::vector<std::shared_ptr<WebView>> opened;
  // Plain pointers, compared for identity; `opened` owns the views.
  std::vector<WebView*> closed;
  // Builds the view from the configuration it is handed and passes on the opener's UI delegate, so
  // that window.close() in the new page comes back to webViewDidClose here.
  std::shared_ptr<WebView> createWebView(WebView& webView, const std::shared_ptr<WebViewConfiguration>& configuration,
                                         const NavigationAction& action) override {
    auto created = WebView::create(webView.frame(), configuration);
    created->setUIDelegate(webView.uiDelegate());
    opened.push_back(created);
    show(*created);
    return created;
  }
  void webViewDidClose(WebView& webView) override { closed.push_back(&webView); }
};

TEST_F(WebKitTest, NewWindowRequestsGoThroughPolicyAndTheUIDelegate) {
  server->pages["/index.html"].body = "<!doctype html><title>opener</title><body></body>";
  server->pages["/popup.html"].body = "<!doctype html><title>popup</title><script>window.isPopup = true;</script>";
  // Has to precede makeWebView(), which creates the view from this configuration. The window.open
  // call below comes from script without a user's click.
  configuration->preferences().setJavaScriptCanOpenWindowsAutomatically(true);
  auto ui = std::make_shared<WindowOpeningUIDelegate>();
  // Going through the fixture's show() puts the popup's window on the list that TearDown destroys.
  ui->show = [&](WebView& view) { show(view); };
  makeWebView();
  webView->setUIDelegate(ui);
  ASSERT_TRUE(load("lmrtest://app/index.html"));

  evaluate("window.open('/popup.html', '_blank'); 0");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return ui->opened.size() == 1; }, kPageTimeout));
  auto popup = ui->opened[0];
  ASSERT_TRUE(titleBecomes(*popup, "popup"));
  EXPECT_EQ(popup->URL()->absoluteString(), "lmrtest://app/popup.html");

  popup->evaluateJavaScript("window.close()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !ui->closed.empty(); }, kPageTimeout));
  EXPECT_EQ(ui->closed, std::vector<WebView*>{popup.get()});

  // A link into a new window is put to the navigation policy first, without a
  // target frame; refused, it opens nothing.
  navigation->policy = [](const NavigationAction& action) {
    return action.targetFrame ? NavigationActionPolicy::Allow : NavigationActionPolicy::Cancel;
  };
  evaluate("var a = document.createElement('a'); a.href = '/popup.html'; a.target = '_blank';"
           "document.body.appendChild(a); a.click(); 0");
  // Searches again on each call and returns a pointer into the vector, so that no pointer is kept
  // while further actions are recorded.
  auto newWindowAction = [&]() -> const NavigationAction* {
    for (const auto& action : navigation->actions) {
      if (!action.targetFrame) return &action;
    }
    return nullptr;
  };
  ASSERT_TRUE(dispatch::pumpUntil([&] { return newWindowAction() != nullptr; }, kPageTimeout));
  EXPECT_EQ(newWindowAction()->request.url.absoluteString(), "lmrtest://app/popup.html");
  EXPECT_EQ(newWindowAction()->targetFrameName, "_blank");
  EXPECT_EQ(static_cast<int>(newWindowAction()->navigationType), 0);
  // Lets work that is already queued run, so a window opened in spite of the refusal would be
  // counted. The one expected entry is the earlier popup.
  dispatch::pumpPending();
  EXPECT_EQ(ui->opened.size(), 1u);
}

TEST_F(WebKitTest, FailuresAndContentProcessTerminationReachTheDelegate) {
  server->pages["/index.html"].body = "<!doctype html><title>ok</title>";
  server->custom["/broken.html"] = [](const std::shared_ptr<URLSchemeTask>& task) {
    task->didFailWithError(Error{kURLErrorDomain, -1100, "The file is missing"});
  };
  makeWebView();
  // load() also returns true for a failed navigation, so the failure list and the finished count
  // below tell which of the two happened.
  ASSERT_TRUE(load("lmrtest://app/broken.html"));
  ASSERT_EQ(navigation->failures.size(), 1u);
  EXPECT_EQ(navigation->failures[0].localizedDescription, "The file is missing");
  EXPECT_EQ(navigation->finished, 0);

  ASSERT_TRUE(load("lmrtest://app/index.html"));
  webView->terminateWebContentProcess();
  ASSERT_TRUE(dispatch::pumpUntil([&] { return navigation->terminated == 1; }, kPageTimeout));
  // The delegate may bring the page back.
  ASSERT_TRUE(waitForLoad([&] { webView->reload(); }));
  // The title proves that the page is really back, since waitForLoad would accept a failed reload
  // too.
  EXPECT_TRUE(titleBecomes(*webView, "ok"));
}

}  // namespace
}  // namespace lumora::webkit::test
