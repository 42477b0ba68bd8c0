// Shows the page's script dialogs (alert, confirm, prompt) as alerts of the window
// model, titled with the application's name and with the localised "OK" and
// "Cancel", and handles pages that ask for a new window: a second web view over the
// current screen when new windows are allowed, otherwise the same web view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/ViewController.h"
#include "webview/LMRScriptDialogUIDelegate.h"

class LMRWebViewUIDelegate : public LMRScriptDialogUIDelegate {
 public:
  using LMRScriptDialogUIDelegate::LMRScriptDialogUIDelegate;
  static std::shared_ptr<LMRWebViewUIDelegate> initWithTitle(std::string title) {
    return std::make_shared<LMRWebViewUIDelegate>(std::move(title));
  }

  bool allowNewWindows() const { return allowNewWindows_; }
  void setAllowNewWindows(bool allow) { allowNewWindows_ = allow; }
  // The screens opened for new windows, in opening order.
  const std::vector<std::shared_ptr<lumora::ui::ViewController>>& windows() const { return windows_; }

  std::shared_ptr<lumora::webkit::WebView> createWebView(
      lumora::webkit::WebView& webView, const std::shared_ptr<lumora::webkit::WebViewConfiguration>& configuration,
      const lumora::webkit::NavigationAction& action) override;
  void webViewDidClose(lumora::webkit::WebView& webView) override;

 protected:
  // What the root view controller presents on top (a screen opened for a new
  // window), or the root itself.
  std::shared_ptr<lumora::ui::ViewController> dialogPresenter() const override;

 private:
  bool allowNewWindows_ = false;
  std::vector<std::shared_ptr<lumora::ui::ViewController>> windows_;
};
