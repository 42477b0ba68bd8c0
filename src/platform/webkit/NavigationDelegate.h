// Hears about a web view's navigations and decides whether they may proceed.
// Every call is on the main thread; the default implementations allow everything
// and ignore the events.
#pragma once

#include <functional>

#include "platform/webkit/Error.h"
#include "platform/webkit/NavigationAction.h"

namespace lumora::webkit {

class WebView;

class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;

  using DecisionHandler = std::function<void(NavigationActionPolicy)>;
  // Call `decisionHandler` once, now or later. A handler dropped without being
  // called cancels the navigation. New-window requests come here too, with no
  // target frame.
  virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                               DecisionHandler decisionHandler) {
    decisionHandler(NavigationActionPolicy::Allow);
  }
  virtual void didStartProvisionalNavigation(WebView& webView) {}
  virtual void didCommitNavigation(WebView& webView) {}
  virtual void didFinishNavigation(WebView& webView) {}
  // The load failed before the page was committed.
  virtual void didFailProvisionalNavigation(WebView& webView, const Error& error) {}
  // The load failed after the page was committed.
  virtual void didFailNavigation(WebView& webView, const Error& error) {}
  virtual void webContentProcessDidTerminate(WebView& webView) {}
};

}  // namespace lumora::webkit
