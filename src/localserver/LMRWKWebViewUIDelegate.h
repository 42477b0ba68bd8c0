// Shows the page's script dialogs (alert, confirm, prompt) of the local-server
// engine's web view as alerts titled with the application's display name,
// presented from the root view controller of the application delegate's window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/webkit/UIDelegate.h"

class LMRWKWebViewUIDelegate : public lumora::webkit::UIDelegate {
 public:
  explicit LMRWKWebViewUIDelegate(std::string title) : title_(std::move(title)) {}
  const std::string& title() const { return title_; }

  // "OK".
  void runJavaScriptAlertPanel(lumora::webkit::WebView& webView, const std::string& message,
                               const lumora::webkit::FrameInfo& frame, std::function<void()> completionHandler) override;
  // "OK" gives true, "Cancel" false.
  void runJavaScriptConfirmPanel(lumora::webkit::WebView& webView, const std::string& message,
                                 const lumora::webkit::FrameInfo& frame,
                                 std::function<void(bool)> completionHandler) override;
  // One text field preset with the default text; "OK" gives its text, "Cancel" none.
  void runJavaScriptTextInputPanel(lumora::webkit::WebView& webView, const std::string& prompt,
                                   const std::string& defaultText, const lumora::webkit::FrameInfo& frame,
                                   std::function<void(std::optional<std::string>)> completionHandler) override;

 private:
  std::string title_;
};
