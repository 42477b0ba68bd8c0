// Shows the page's script dialogs (alert, confirm, prompt) as alerts of the window
// model, titled with the application's name and with the localised "OK" and
// "Cancel", and handles pages that ask for a new window: a second web view over the
// current screen when new windows are allowed, otherwise the same web view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"
#include "platform/webkit/UIDelegate.h"

class LMRWebViewUIDelegate : public lumora::webkit::UIDelegate {
 public:
  explicit LMRWebViewUIDelegate(std::string title) : title_(std::move(title)) {}
  static std::shared_ptr<LMRWebViewUIDelegate> initWithTitle(std::string title) {
    return std::make_shared<LMRWebViewUIDelegate>(std::move(title));
  }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  bool allowNewWindows() const { return allowNewWindows_; }
  void setAllowNewWindows(bool allow) { allowNewWindows_ = allow; }
  // The screens opened for new windows, in opening order.
  const std::vector<std::shared_ptr<lumora::ui::ViewController>>& windows() const { return windows_; }

  void runJavaScriptAlertPanel(lumora::webkit::WebView& webView, const std::string& message,
                               const lumora::webkit::FrameInfo& frame, std::function<void()> completionHandler) override;
  void runJavaScriptConfirmPanel(lumora::webkit::WebView& webView, const std::string& message,
                                 const lumora::webkit::FrameInfo& frame,
                                 std::function<void(bool)> completionHandler) override;
  void runJavaScriptTextInputPanel(lumora::webkit::WebView& webView, const std::string& prompt,
                                   const std::string& defaultText, const lumora::webkit::FrameInfo& frame,
                                   std::function<void(std::optional<std::string>)> completionHandler) override;
  std::shared_ptr<lumora::webkit::WebView> createWebView(
      lumora::webkit::WebView& webView, const std::shared_ptr<lumora::webkit::WebViewConfiguration>& configuration,
      const lumora::webkit::NavigationAction& action) override;
  void webViewDidClose(lumora::webkit::WebView& webView) override;

 private:
  std::string title_;
  bool allowNewWindows_ = false;
  std::vector<std::shared_ptr<lumora::ui::ViewController>> windows_;
};
