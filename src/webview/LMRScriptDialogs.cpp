/*
 * Builds the same three dialogs as free functions that keep no state: title, completion and the
 * way of presenting all come in as arguments. Each function wraps the completion with once(),
 * fills an AlertController, and calls `present` before it returns. `present` must hold a function,
 * since calling an empty std::function throws.
 */
#include "webview/LMRScriptDialogs.h"

#include <utility>

#include "platform/foundation/Bundle.h"

using lumora::ui::AlertAction;
using lumora::ui::AlertActionStyle;
using lumora::ui::AlertController;

namespace LMRScriptDialogs {
namespace {

std::string localized(const std::string& key) {
  auto bundle = lumora::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : key;
}

// Calls a completion once, whatever answers first.
template <typename... Args>
auto once(std::function<void(Args...)> completion) {
  auto shared = std::make_shared<std::function<void(Args...)>>(std::move(completion));
  return [shared](Args... args) {
    // Taking the function out before running it makes later answers no-ops, even one that arrives
    // while the completion is still running.
    if (*shared) std::exchange(*shared, {})(std::forward<Args>(args)...);
  };
}

std::shared_ptr<AlertAction> button(const char* key, std::function<void()> tapped) {
  return AlertAction::create(localized(key), AlertActionStyle::Default,
                             [tapped = std::move(tapped)](AlertAction&) { tapped(); });
}

}  // namespace

// Fits behind a Present callback once `from` is bound. The result is read from the alert after the
// attempt, as presenting reports nothing itself.
bool presentFrom(const std::shared_ptr<lumora::ui::ViewController>& from, const std::shared_ptr<AlertController>& alert) {
  if (!from) return false;
  from->presentViewController(alert, true);
  return alert->presentingViewController() != nullptr;
}

void alert(const std::string& title, const std::string& message, std::function<void()> completion,
           const Present& present) {
  auto answer = once(std::move(completion));
  auto alert = AlertController::create(title, message);
  alert->addAction(button("OK", [answer] { answer(); }));
  if (!present(alert)) answer();
}

void confirm(const std::string& title, const std::string& message, std::function<void(bool)> completion,
             const Present& present) {
  auto answer = once(std::move(completion));
  auto alert = AlertController::create(title, message);
  alert->addAction(button("OK", [answer] { answer(true); }));
  alert->addAction(button("Cancel", [answer] { answer(false); }));
  // A `present` that returns false must not leave the alert on screen: the completion is spent
  // here with false, and a later tap on "OK" would change nothing.
  if (!present(alert)) answer(false);
}

void prompt(const std::string& title, const std::string& prompt, const std::string& defaultText,
            std::function<void(std::optional<std::string>)> completion, const Present& present) {
  auto answer = once(std::move(completion));
  auto alert = AlertController::create(title, prompt);
  alert->addTextField([&](lumora::ui::TextField& field) { field.setText(defaultText); });
  // Held weakly because the closure ends up inside the alert's own action; a strong pointer would
  // be a cycle.
  std::weak_ptr<AlertController> weakAlert = alert;
  alert->addAction(button("OK", [answer, weakAlert] {
    auto alert = weakAlert.lock();
    answer(alert && !alert->textFields().empty() ? alert->textFields()[0]->text() : std::string());
  }));
  // No text at all, unlike "OK" on an empty field, which gives an empty string.
  alert->addAction(button("Cancel", [answer] { answer(std::nullopt); }));
  if (!present(alert)) answer(std::nullopt);
}

}  // namespace LMRScriptDialogs
