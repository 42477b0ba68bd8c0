/*
 * Turns a page's alert, confirm and prompt calls into alert controllers and hands the user's
 * choice back to the web view. The three panel methods work alike: each wraps the web view's
 * completion with once(), gives copies of that wrapper to the buttons, and has present() show the
 * alert from the screen that dialogPresenter() names. If present() reports false, no button can
 * ever be tapped, so the method answers itself and the page's script is not left waiting.
 */
#include "webview/LMRScriptDialogUIDelegate.h"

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

// Calls a completion once, whatever answers first.
template <typename... Args>
auto once(std::function<void(Args...)> completion) {
  // The buttons' closures each copy the lambda returned here. The shared pointer gives all copies
  // the same slot; with a slot of its own, each button could answer once more.
  auto shared = std::make_shared<std::function<void(Args...)>>(std::move(completion));
  return [shared](Args... args) {
    // The slot is emptied before the call, so a completion that leads back here finds nothing to
    // run. A completion that was empty from the start is passed over too.
    if (*shared) std::exchange(*shared, {})(std::forward<Args>(args)...);
  };
}

std::shared_ptr<AlertAction> button(const char* key, std::function<void()> tapped) {
  return AlertAction::create(localized(key), AlertActionStyle::Default,
                             [tapped = std::move(tapped)](AlertAction&) { tapped(); });
}

// Presents `alert` from `from`; false when there is none or it refuses.
bool present(const std::shared_ptr<lumora::ui::ViewController>& from, const std::shared_ptr<AlertController>& alert) {
  if (!from) return false;
  from->presentViewController(alert, true);
  // The call above returns nothing, so a refusal is read from the alert: it then has no presenting
  // controller.
  return alert->presentingViewController() != nullptr;
}

}  // namespace

// A missing delegate or window ends the chain with null, which present() takes as "cannot be
// shown".
std::shared_ptr<lumora::ui::ViewController> LMRScriptDialogUIDelegate::applicationRoot() {
  auto delegate = lumora::ui::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  return window ? window->rootViewController() : nullptr;
}

void LMRScriptDialogUIDelegate::runJavaScriptAlertPanel(lumora::webkit::WebView&, const std::string& message,
                                                        const lumora::webkit::FrameInfo&,
                                                        std::function<void()> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, message);
  alert->addAction(button("OK", [answer] { answer(); }));
  if (!present(dialogPresenter(), alert)) answer();
}

void LMRScriptDialogUIDelegate::runJavaScriptConfirmPanel(lumora::webkit::WebView&, const std::string& message,
                                                          const lumora::webkit::FrameInfo&,
                                                          std::function<void(bool)> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, message);
  alert->addAction(button("OK", [answer] { answer(true); }));
  alert->addAction(button("Cancel", [answer] { answer(false); }));
  if (!present(dialogPresenter(), alert)) answer(false);
}

void LMRScriptDialogUIDelegate::runJavaScriptTextInputPanel(
    lumora::webkit::WebView&, const std::string& prompt, const std::string& defaultText,
    const lumora::webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto answer = once(std::move(completionHandler));
  auto alert = AlertController::create(title_, prompt);
  alert->addTextField([&](lumora::ui::TextField& field) { field.setText(defaultText); });
  // The alert holds its actions and they hold their closures, so a strong pointer in the "OK"
  // closure would keep the alert alive for good.
  std::weak_ptr<AlertController> weakAlert = alert;
  alert->addAction(button("OK", [answer, weakAlert] {
    auto alert = weakAlert.lock();
    // "OK" without a readable field still answers with an empty text, which the page can tell from
    // the missing text of "Cancel".
    answer(alert && !alert->textFields().empty() ? alert->textFields()[0]->text() : std::string());
  }));
  alert->addAction(button("Cancel", [answer] { answer(std::nullopt); }));
  if (!present(dialogPresenter(), alert)) answer(std::nullopt);
}
