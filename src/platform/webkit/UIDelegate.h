// Shows a web view's script dialogs and handles its requests for new windows and
// for closing. Every call is on the main thread. Dialog completions may be called
// later; each must be called once, and one dropped without being called answers
// the page as the default implementation does (no dialog: alert returns, confirm
// gives false, prompt gives null).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/NavigationAction.h"

namespace lumora::webkit {

class WebView;
class WebViewConfiguration;

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;

  virtual void runJavaScriptAlertPanel(WebView& webView, const std::string& message,
                                       const FrameInfo& frame, std::function<void()> completionHandler) {
    completionHandler();
  }
  virtual void runJavaScriptConfirmPanel(WebView& webView, const std::string& message,
                                         const FrameInfo& frame,
                                         std::function<void(bool)> completionHandler) {
    completionHandler(false);
  }
  // Answer the text, or nothing for a cancelled prompt (the page gets null).
  virtual void runJavaScriptTextInputPanel(WebView& webView, const std::string& prompt,
                                           const std::string& defaultText, const FrameInfo& frame,
                                           std::function<void(std::optional<std::string>)> completionHandler) {
    completionHandler(std::nullopt);
  }
  // The page asks for a new window. Return a web view created with
  // `configuration` (WebKit then loads the request into it), or nothing.
  virtual std::shared_ptr<WebView> createWebView(WebView& webView,
                                                 const std::shared_ptr<WebViewConfiguration>& configuration,
                                                 const NavigationAction& action) {
    return nullptr;
  }
  // The page called window.close().
  virtual void webViewDidClose(WebView& webView) {}
};

}  // namespace lumora::webkit
