// Alerts: a title, a message, optional text fields and buttons (actions). The
// renderer shows a presented alert as a dialog; tests tap its actions directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"

namespace lumora::ui {

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertControllerStyle { ActionSheet, Alert };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  static std::shared_ptr<AlertAction> create(std::string title, AlertActionStyle style, Handler handler = {});

  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  friend class AlertController;
  AlertAction() = default;
  std::string title_;
  AlertActionStyle style_ = AlertActionStyle::Default;
  bool enabled_ = true;
  Handler handler_;
};

class AlertController : public ViewController {
 public:
  static std::shared_ptr<AlertController> create(std::optional<std::string> title,
                                                 std::optional<std::string> message,
                                                 AlertControllerStyle style = AlertControllerStyle::Alert);

  const std::optional<std::string>& alertTitle() const { return alertTitle_; }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
  AlertControllerStyle preferredStyle() const { return style_; }

  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  // Adds a text field (alerts only) and lets `configure` set it up.
  void addTextField(const std::function<void(TextField&)>& configure = {});
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

  // The user taps an action: the alert dismisses itself (animated) and the
  // action's handler runs when the dismissal has ended, at the next turn of the
  // main loop. False when there is no such action, it is disabled, or the alert
  // was already answered.
  bool tapAction(std::size_t index);
  bool tapActionTitled(const std::string& title);

 protected:
  bool presentsViewInWindow() const override { return false; }

 private:
  AlertController() = default;
  std::optional<std::string> alertTitle_;
  std::optional<std::string> message_;
  AlertControllerStyle style_ = AlertControllerStyle::Alert;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::vector<std::shared_ptr<TextField>> textFields_;
  bool answered_ = false;
};

}  // namespace lumora::ui
