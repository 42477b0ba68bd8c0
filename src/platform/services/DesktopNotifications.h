// Shows the simulated device's delivered notifications on the desktop through the
// desktop's notification service (org.freedesktop.Notifications on the session bus),
// with the category's actions as buttons; a click or a button is heard as a tap of
// that notification (UserNotificationCenter::tap). Without a session bus or a
// notification service it says so once and shows nothing; the app carries on.
//
// Titles and bodies come from outside (push payloads) and are shown as text: the body
// goes escaped to a service that reads bodies as markup ("body-markup"), so "<b>",
// "<a href>" and entities show as written; the title is plain text to every service.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/services/Notifications.h"

namespace lumora {

class DesktopNotificationPresenter : public NotificationPresenter,
                                     public std::enable_shared_from_this<DesktopNotificationPresenter> {
 public:
  // `connection`: the bus to use; none means the session bus.
  static std::shared_ptr<DesktopNotificationPresenter> create(GDBusConnection* connection = nullptr);
  ~DesktopNotificationPresenter() override;

  void show(const UserNotification& notification, const std::optional<NotificationCategory>& category) override;
  void withdraw(const std::string& id) override;

  // The notifications shown and not yet closed: device id -> the service's id.
  std::map<std::string, std::uint32_t> shown() const { return shown_; }
  // Whether it found no way to the desktop (and said so).
  bool saidUnavailable() const { return saidUnavailable_; }

  // The body as the service must be given it: escaped unless the service has said
  // that it shows bodies as plain text.
  std::string bodyForService(const std::string& body) const;

 private:
  DesktopNotificationPresenter() = default;
  void connect(GDBusConnection* connection);
  void heard(std::uint32_t serviceId, const std::string& actionKey);
  void closed(std::uint32_t serviceId);
  void unavailable(const std::string& why);

  GDBusConnection* bus_ = nullptr;
  guint actionSubscription_ = 0;
  guint closedSubscription_ = 0;
  bool saidUnavailable_ = false;
  // Whether the service reads bodies as markup; unknown (taken as yes) until it answers.
  bool bodyMarkup_ = true;
  std::map<std::string, std::uint32_t> shown_;
};

}  // namespace lumora
