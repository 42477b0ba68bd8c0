#include "localserver/LMRWKWebViewUIDelegate.h"

#include <memory>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

using lumora::ui::AlertAction;
using lumora::ui::AlertActionStyle;
using lumora::ui::AlertController;

namespace {

std::string localized(const std::string& key) {
  auto bundle = lumora::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : key;
}

// Presents from the root view controller of the delegate's window; false when
// there is none to present from (the page is then answered at once).
bool present(const std::shared_ptr<AlertController>& alert) {
  auto delegate = lumora::ui::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  auto root = window ? window->rootViewController() : nullptr;
  if (!root) return false;
  root->presentViewController(alert, true);
  return alert->presentingViewController() != nullptr;
}

// Calls a completion once, whatever answers first.
template <typename... Args>
auto once(std::function<void(Args...)> completion) {
  auto shared = std::make_shared<std::function<void(Args...)>>(std::move(completion));
  return [shared](Args... args) {
    if (*shared) std::exchange(*shared, {})(std::forward<Args>(args)...);
  };
}

}  // namespace

void LMRWKWebViewUIDelegate::runJavaScriptAlertPanel(lumora::webkit::WebView&, const std::string& message,
                                                     const lumora::webkit::FrameInfo&,
                                                     std::function<void()> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, message);
  alert->addAction(AlertAction::create(localized("OK"), AlertActionStyle::Default, [answer](AlertAction&) { answer(); }));
  if (!present(alert)) answer();
}

void LMRWKWebViewUIDelegate::runJavaScriptConfirmPanel(lumora::webkit::WebView&, const std::string& message,
                                                       const lumora::webkit::FrameInfo&,
                                                       std::function<void(bool)> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, message);
  alert->addAction(AlertAction::create(localized("OK"), AlertActionStyle::Default, [answer](AlertAction&) { answer(true); }));
  alert->addAction(
      AlertAction::create(localized("Cancel"), AlertActionStyle::Default, [answer](AlertAction&) { answer(false); }));
  if (!present(alert)) answer(false);
}

void LMRWKWebViewUIDelegate::runJavaScriptTextInputPanel(
    lumora::webkit::WebView&, const std::string& prompt, const std::string& defaultText,
    const lumora::webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, prompt);
  alert->addTextField([&](lumora::ui::TextField& field) { field.setText(defaultText); });
  std::weak_ptr<AlertController> weakAlert = alert;
  alert->addAction(AlertAction::create(localized("OK"), AlertActionStyle::Default, [answer, weakAlert](AlertAction&) {
    auto alert = weakAlert.lock();
    answer(alert && !alert->textFields().empty() ? std::optional<std::string>(alert->textFields()[0]->text())
                                                 : std::optional<std::string>(std::string()));
  }));
  alert->addAction(AlertAction::create(localized("Cancel"), AlertActionStyle::Default,
                                       [answer](AlertAction&) { answer(std::nullopt); }));
  if (!present(alert)) answer(std::nullopt);
}
