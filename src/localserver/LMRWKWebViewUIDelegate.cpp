#include "localserver/LMRWKWebViewUIDelegate.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "webview/LMRScriptDialogs.h"

namespace {

// Presents from the root view controller of the delegate's window.
bool present(const std::shared_ptr<lumora::ui::AlertController>& alert) {
  auto delegate = lumora::ui::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  return LMRScriptDialogs::presentFrom(window ? window->rootViewController() : nullptr, alert);
}

}  // namespace

void LMRWKWebViewUIDelegate::runJavaScriptAlertPanel(lumora::webkit::WebView&, const std::string& message,
                                                     const lumora::webkit::FrameInfo&,
                                                     std::function<void()> completionHandler) {
  LMRScriptDialogs::alert(title_, message, std::move(completionHandler), present);
}

void LMRWKWebViewUIDelegate::runJavaScriptConfirmPanel(lumora::webkit::WebView&, const std::string& message,
                                                       const lumora::webkit::FrameInfo&,
                                                       std::function<void(bool)> completionHandler) {
  LMRScriptDialogs::confirm(title_, message, std::move(completionHandler), present);
}

void LMRWKWebViewUIDelegate::runJavaScriptTextInputPanel(
    lumora::webkit::WebView&, const std::string& prompt, const std::string& defaultText,
    const lumora::webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  LMRScriptDialogs::prompt(title_, prompt, defaultText, std::move(completionHandler), present);
}
