/*
 * Mirrors delivered notifications to the freedesktop notification service over D-Bus. shown_ ties
 * the two id spaces together: show fills it when the service answers Notify, and the signal
 * handlers search it by the service's id to find the device's. An entry goes when the notification
 * is withdrawn, acted on or closed. The replies and signals arrive later than the calls that asked
 * for them, so their callbacks carry a weak_ptr and do nothing to a presenter that has gone.
 */
#include "platform/services/DesktopNotifications.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace lumora {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action key the service reports for a click on the notification itself.
constexpr const char* kDefaultKey = "default";

// Falls back from the display name to the bundle name and then to a fixed name, which also serves
// when there is no main bundle.
std::string appName() {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return "Lumora";
  const Value& info = bundle->infoDictionary();
  return stringOr(info, "CFBundleDisplayName", stringOr(info, "CFBundleName", "Lumora"));
}

}  // namespace

std::shared_ptr<DesktopNotificationPresenter> DesktopNotificationPresenter::create(GDBusConnection* connection) {
  // The private constructor rules out make_shared. connect cannot move into the constructor,
  // because weak_from_this is empty until this shared_ptr owns the object.
  std::shared_ptr<DesktopNotificationPresenter> presenter(new DesktopNotificationPresenter());
  presenter->connect(connection);
  return presenter;
}

void DesktopNotificationPresenter::connect(GDBusConnection* connection) {
  if (connection) {
    // Takes a reference of its own, as g_bus_get_sync also returns one, so the destructor can
    // unref bus_ in both cases.
    bus_ = G_DBUS_CONNECTION(g_object_ref(connection));
  } else {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      unavailable(error ? error->message : "no session bus");
      g_clear_error(&error);
      return;
    }
  }
  // The signals carry only the service's ids; the presenter looks them up. It is held
  // weakly so that a signal after the presenter has gone does nothing.
  auto* weak = new std::weak_ptr<DesktopNotificationPresenter>(weak_from_this());
  // GDBus runs this when a subscription ends, so each subscription needs its own weak_ptr; a
  // shared one would be deleted twice.
  auto freeWeak = [](gpointer data) { delete static_cast<std::weak_ptr<DesktopNotificationPresenter>*>(data); };
  actionSubscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        auto presenter = static_cast<std::weak_ptr<DesktopNotificationPresenter>*>(data)->lock();
        // g_variant_get needs a format that matches the value, so a signal with other parameters
        // is dropped first.
        if (!presenter || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        // The &s format borrows the string from parameters, so key must not be freed.
        g_variant_get(parameters, "(u&s)", &id, &key);
        presenter->heard(id, key);
      },
      weak, freeWeak);
  weak = new std::weak_ptr<DesktopNotificationPresenter>(weak_from_this());
  closedSubscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
        auto presenter = static_cast<std::weak_ptr<DesktopNotificationPresenter>*>(data)->lock();
        if (!presenter || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        // The reason is read only because the signature has it; however the notification was
        // closed, its entry goes.
        g_variant_get(parameters, "(uu)", &id, &reason);
        presenter->closed(id);
      },
      weak, freeWeak);
  // Whether bodies are read as markup; until the answer comes they are escaped.
  g_dbus_connection_call(
      bus_, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Frees the weak_ptr on every path. A failed call leaves bodyMarkup_ true, so bodies go on
        // being escaped.
        std::unique_ptr<std::weak_ptr<DesktopNotificationPresenter>> weak(
            static_cast<std::weak_ptr<DesktopNotificationPresenter>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto presenter = weak->lock();
        if (!reply) return;
        if (presenter) {
          GVariantIter* capabilities = nullptr;
          const gchar* capability = nullptr;
          bool markup = false;
          g_variant_get(reply, "(as)", &capabilities);
          while (g_variant_iter_next(capabilities, "&s", &capability)) markup = markup || g_strcmp0(capability, "body-markup") == 0;
          g_variant_iter_free(capabilities);
          presenter->bodyMarkup_ = markup;
        }
        g_variant_unref(reply);
      },
      new std::weak_ptr<DesktopNotificationPresenter>(weak_from_this()));
}

std::string DesktopNotificationPresenter::bodyForService(const std::string& body) const {
  if (!bodyMarkup_) return body;
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string text = escaped;
  g_free(escaped);
  return text;
}

DesktopNotificationPresenter::~DesktopNotificationPresenter() {
  if (!bus_) return;
  if (actionSubscription_) g_dbus_connection_signal_unsubscribe(bus_, actionSubscription_);
  if (closedSubscription_) g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
  g_object_unref(bus_);
}

// Logs the first failure only. It leaves bus_ alone, so after a failed Notify later notifications
// are still attempted.
void DesktopNotificationPresenter::unavailable(const std::string& why) {
  if (saidUnavailable_) return;
  saidUnavailable_ = true;
  logLine("Notifications are not shown on the desktop: " + why);
}

void DesktopNotificationPresenter::show(const UserNotification& notification,
                                        const std::optional<NotificationCategory>& category) {
  if (!bus_) return;
  const NotificationContent& content = notification.request.content;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions go out as a flat list of key and label pairs. The key, for a category's action its
  // identifier, is what ActionInvoked reports back to heard.
  g_variant_builder_add(&actions, "s", kDefaultKey);
  g_variant_builder_add(&actions, "s", "Open");
  if (category) {
    for (const auto& action : category->actions) {
      g_variant_builder_add(&actions, "s", action.identifier.c_str());
      g_variant_builder_add(&actions, "s", action.title.c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!content.sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // 0 asks for a new notification; the id of one already shown makes the service replace it.
  std::uint32_t replaces = 0;
  if (auto it = shown_.find(notification.id); it != shown_.end()) replaces = it->second;

  struct Call {
    std::weak_ptr<DesktopNotificationPresenter> presenter;
    std::string id;
  };
  auto* call = new Call{weak_from_this(), notification.id};
  // g_variant_new consumes both builders and the call takes over the floating result, so none of
  // them is released here. The -1 leaves the expiry time to the service; 5000 is the call's
  // timeout in milliseconds.
  g_dbus_connection_call(
      bus_, kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", appName().c_str(), replaces, "", content.title.c_str(),
                    bodyForService(content.body).c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto presenter = call->presenter.lock();
        if (!reply) {
          if (presenter) presenter->unavailable(error ? error->message : "no answer");
          g_clear_error(&error);
          return;
        }
        guint32 serviceId = 0;
        g_variant_get(reply, "(u)", &serviceId);
        g_variant_unref(reply);
        if (presenter) presenter->shown_[call->id] = serviceId;
      },
      call);
}

// The entry goes before the service is asked to close, so the NotificationClosed signal that
// follows finds no match. No callback is passed, so a failed close goes unreported.
void DesktopNotificationPresenter::withdraw(const std::string& id) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  std::uint32_t serviceId = it->second;
  shown_.erase(it);
  if (!bus_) return;
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", serviceId),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

void DesktopNotificationPresenter::heard(std::uint32_t serviceId, const std::string& actionKey) {
  for (const auto& [id, shownId] : shown_) {
    if (shownId != serviceId) continue;
    // id refers to the key inside the map, so it is copied before erase destroys it. The return
    // below matters too: the loop could not continue from the erased entry.
    const std::string deviceId = id;
    // Erased before tap, which withdraws the notification from the center's presenter; if that is
    // this one, withdraw finds no entry and sends no CloseNotification.
    shown_.erase(deviceId);
    // The default key becomes an empty action, which tap takes as the default action.
    if (auto error = UserNotificationCenter::current().tap(deviceId, actionKey == kDefaultKey ? "" : actionKey)) {
      logLine("A tap on the desktop notification was not taken: " + *error);
    }
    return;
  }
}

// An id that is not in shown_, such as one that withdraw or heard has already removed, changes
// nothing.
void DesktopNotificationPresenter::closed(std::uint32_t serviceId) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->second == serviceId) {
      shown_.erase(it);
      return;
    }
  }
}

}  // namespace lumora
