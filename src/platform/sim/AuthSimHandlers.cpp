/*
 * Connects simulated sign-in to the simulator's command server and to an in-app dialog. Two
 * handlers copy what AuthInbox holds into JSON lists; a third settles the consent request that
 * AuthConsent has pending. AuthConsent is also given a function that shows the dialog and one that
 * hides it. The dialog's buttons and the signin command both end in AuthConsent::answer, so either
 * can settle a request.
 */
#include "platform/sim/AuthSimHandlers.h"

#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/AuthInbox.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace lumora {
namespace {

// Held weakly, so this reference does not keep a closed dialog alive; lock() then yields null and
// hideSheet has nothing to do.
std::weak_ptr<ui::AlertController>& shownSheet() {
  static std::weak_ptr<ui::AlertController> sheet;
  return sheet;
}

void showSheet(const firebase::ConsentRequest& request) {
  auto window = ui::Application::sharedApplication().keyWindow();
  // Climbs to the topmost presented controller, so that the dialog goes above whatever is already
  // on screen. With no key window or root controller there is nothing to present on, and no dialog
  // appears.
  auto presenter = window ? window->rootViewController() : nullptr;
  while (presenter && presenter->presentedViewController()) presenter = presenter->presentedViewController();
  if (!presenter) return;
  auto alert = ui::AlertController::create(
      request.title(), std::string("Continue as ") + firebase::AuthConsent::kDefaultEmail + "?");
  alert->addAction(ui::AlertAction::create("Cancel", ui::AlertActionStyle::Cancel, [](ui::AlertAction&) {
    firebase::AuthConsent::shared().answer({false});
  }));
  alert->addAction(ui::AlertAction::create("Continue", ui::AlertActionStyle::Default, [](ui::AlertAction&) {
    firebase::AuthConsent::shared().answer({true});
  }));
  shownSheet() = alert;
  presenter->presentViewController(alert, true);
}

void hideSheet() {
  auto alert = shownSheet().lock();
  if (alert && alert->presentingViewController()) alert->dismissViewController(true);
}

}  // namespace

void addAuthSimHandlers(SimServer& server) {
  firebase::AuthConsent::shared().setPresenter(showSheet, hideSheet);
  server.setHandler("sms", [](const Value&) {
    Value list = Value::array();
    for (const auto& m : firebase::AuthInbox::shared().sms()) {
      list.push_back({{"to", m.to}, {"text", m.text}, {"code", m.code}});
    }
    return SimResult::success({{"messages", std::move(list)}});
  });
  server.setHandler("mail", [](const Value&) {
    Value list = Value::array();
    for (const auto& m : firebase::AuthInbox::shared().mail()) {
      list.push_back({{"to", m.to}, {"type", m.kind}, {"subject", m.text}, {"code", m.code}, {"link", m.link}});
    }
    return SimResult::success({{"messages", std::move(list)}});
  });
  server.setHandler("signin", [](const Value& request) {
    const std::string action = stringOr(request, "action");
    // Handled before the check for a pending request, since it only arms a later failure and needs
    // nobody to be signing in.
    if (action == "google-disconnect-fail") {
      firebase::AuthConsent::shared().failNextGoogleDisconnect(true);
      return SimResult::success();
    }
    if (action != "approve" && action != "cancel") {
      return SimResult::failure("\"action\" must be approve, cancel or google-disconnect-fail");
    }
    // Fetched before answer() settles the request, because the reply below still needs its
    // provider id.
    auto asked = firebase::AuthConsent::shared().current();
    if (!asked) return SimResult::failure("the app is not asking anyone to sign in");
    firebase::AuthConsent::shared().answer(
        {action == "approve", stringOr(request, "email"), stringOr(request, "name")});
    return SimResult::success({{"provider", asked->providerId}});
  });
}

}  // namespace lumora
