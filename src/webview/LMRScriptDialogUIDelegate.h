// The page's script dialogs (alert, confirm, prompt) as alerts of the window model,
// titled with the application's name and with the localised "OK" and "Cancel": the
// part that both web view engines' UI delegates share. Each completion runs once,
// whatever answers first; a dialog that cannot be presented answers at once (alert:
// done, confirm: false, prompt: no text).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/ViewController.h"
#include "platform/webkit/UIDelegate.h"

class LMRScriptDialogUIDelegate : public lumora::webkit::UIDelegate {
 public:
  explicit LMRScriptDialogUIDelegate(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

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

  // The root view controller of the application delegate's window, or none.
  static std::shared_ptr<lumora::ui::ViewController> applicationRoot();

 protected:
  // The screen the dialogs are presented from; none makes them answer at once.
  virtual std::shared_ptr<lumora::ui::ViewController> dialogPresenter() const = 0;

 private:
  std::string title_;
};
