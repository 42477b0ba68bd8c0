/*
 * Builds alerts with their buttons and text fields, and turns a tap into a single answer. A tap
 * marks the alert answered, starts the animated dismissal and leaves the action's handler to the
 * dismissal's completion. Tapping by title only looks up the index and goes through the same
 * checks.
 */
#include "platform/uikit/AlertController.h"

namespace lumora::ui {

std::shared_ptr<AlertAction> AlertAction::create(std::string title, AlertActionStyle style, Handler handler) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<AlertAction> action(new AlertAction());
  action->title_ = std::move(title);
  action->style_ = style;
  action->handler_ = std::move(handler);
  return action;
}

std::shared_ptr<AlertController> AlertController::create(std::optional<std::string> title,
                                                         std::optional<std::string> message,
                                                         AlertControllerStyle style) {
  std::shared_ptr<AlertController> alert(new AlertController());
  alert->alertTitle_ = title;
  if (title) alert->setTitle(*title);
  alert->message_ = std::move(message);
  alert->style_ = style;
  alert->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  return alert;
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (action) actions_.push_back(std::move(action));
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure) {
  if (style_ != AlertControllerStyle::Alert) return;
  auto field = std::make_shared<TextField>(Rect(0, 0, 240, 24));
  if (configure) configure(*field);
  textFields_.push_back(field);
}

bool AlertController::tapAction(std::size_t index) {
  // One answer per alert: a second tap (a double click) must not run a handler again.
  if (answered_ || index >= actions_.size() || !actions_[index]->enabled()) return false;
  answered_ = true;
  auto action = actions_[index];
  // The completion captures the alert and the action, so both live until the handler has run even
  // when nobody else holds them.
  auto self = std::static_pointer_cast<AlertController>(shared_from_this());
  dismissViewController(true, [self, action] {
    if (action->handler_) action->handler_(*action);
  });
  return true;
}

bool AlertController::tapActionTitled(const std::string& title) {
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    // The first match decides: if two buttons share a title and the first is disabled, the result
    // is false and the second is not tried.
    if (actions_[i]->title() == title) return tapAction(i);
  }
  return false;
}

}  // namespace lumora::ui
