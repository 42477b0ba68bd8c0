// Delivered notifications on the desktop: a private session bus with a stand-in for
// the desktop's notification service, which records what it is asked to show and
// reports clicks the way the real one does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/services/DesktopNotifications.h"
#include "platform/services/Notifications.h"
#include "platform/uikit/Application.h"

namespace {

using lumora::UserNotificationCenter;

// GIO checks incoming calls against this description before the handler runs, so a method missing
// here or an argument of another type is answered with an error and never recorded.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)";

// The desktop's notification service, as far as the presenter uses it.
struct StandInService {
  // The strings are copies, because the texts of a D-Bus message are gone once the call has been
  // answered.
  struct Shown {
    std::string summary, body;
    std::vector<std::string> actions;
    std::uint32_t replaces = 0;
  };
  std::vector<Shown> shown;
  // Ids the service was asked to close, in the order the requests came.
  std::vector<std::uint32_t> closed;
  // What GetCapabilities answers. There is no "body-markup" at first, so bodies are expected
  // unescaped unless a test adds it.
  std::vector<std::string> capabilities = {"actions", "body"};
  // Lets a test tell the question of a new presenter from those asked by earlier ones.
  int capabilityQueries = 0;
  // Borrowed from the fixture, which holds the reference. It is set by serve(), so click() may be
  // called only after that.
  GDBusConnection* bus = nullptr;

  // Puts the service on the bus. Call it before a presenter is created, so that the presenter
  // finds somebody to ask. The registration keeps a plain pointer to this object, which therefore
  // must not move or go away while calls can still arrive. Calls are handled in the main context
  // of the registering thread, so they get through only while that context runs.
  void serve(GDBusConnection* connection) {
    bus = connection;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          // The handler is a plain C callback and cannot capture anything, so the service comes in
          // through the user data given at registration.
          auto* self = static_cast<StandInService*>(data);
          if (g_strcmp0(method, "Notify") == 0) {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The "&s" strings point into the message and must not be freed, while the action
            // iterator and the "@a{sv}" hints are owned here and are released below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            Shown s{summary, body, {}, replaces};
            const gchar* action;
            while (g_variant_iter_next(actions, "&s", &action)) s.actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            self->shown.push_back(s);
            // The id is 100 plus the number shown so far, counted after the push: the first
            // notification gets 101, the second 102. Clearing the list starts again at 101.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", static_cast<guint32>(100 + self->shown.size())));
          } else if (g_strcmp0(method, "GetCapabilities") == 0) {
            ++self->capabilityQueries;
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& c : self->capabilities) g_variant_builder_add(&list, "s", c.c_str());
            // Building the reply uses up the builder, so there is nothing left to clear.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
          } else {
            // CloseNotification is the one declared method left, so its single id can be unpacked
            // without looking at the name. It has no result, and a null value sends the empty
            // reply.
            guint32 id;
            g_variant_get(parameters, "(u)", &id);
            self->closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed tree
    // can go.
    g_dbus_node_info_unref(info);
    // The name is requested after the object is registered, so whoever finds the name also finds a
    // working handler. The call is synchronous: the bus has answered by the time serve() returns.
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
  }

  // What the service says when the person clicks `key` on notification `id`.
  void click(std::uint32_t id, const char* key) {
    // Without a destination the signal goes to whoever subscribed to it. It travels over the bus,
    // so the click has not been handled yet when this returns, and a test has to pump until its
    // effect shows.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, key), nullptr);
  }
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  // The private bus must be up before the connection is made: starting it points the session bus
  // address of this process at it, and g_bus_get_sync follows that address.
  void SetUp() override {
    testBus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(testBus_);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    UserNotificationCenter::current().reset();
  }
  // The notification center and the application are shared by the whole process, so both are put
  // back for the next test. The connection is released before the bus goes down, because
  // g_test_dbus_down waits for the shared connection to disappear. bus_ is null here if SetUp
  // could not connect.
  void TearDown() override {
    UserNotificationCenter::current().setPresenter(nullptr);
    UserNotificationCenter::current().reset();
    auto& app = lumora::ui::Application::sharedApplication();
    if (app.applicationState() == lumora::ui::ApplicationState::Background) app.enterForeground();
    if (bus_) g_object_unref(bus_);
    g_test_dbus_down(testBus_);
    g_object_unref(testBus_);
  }

  // The body is derived from the title, so "Hello" is expected back with "body of Hello". An empty
  // category means no buttons beyond the standard one.
  static lumora::NotificationRequest request(const std::string& title, const std::string& category = {}) {
    lumora::NotificationRequest r;
    r.content.title = title;
    r.content.body = "body of " + title;
    r.content.categoryIdentifier = category;
    return r;
  }

  GTestDBus* testBus_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(DesktopNotificationsTest, ShowsDeliveredNotificationsWithActionsAndHearsClicksAsTaps) {
  StandInService service;
  service.serve(bus_);
  auto presenter = lumora::DesktopNotificationPresenter::create();
  auto& center = UserNotificationCenter::current();
  center.setPresenter(presenter);
  bool granted = false;
  // The answer comes through a callback, so the test pumps until it is there before it delivers
  // anything.
  center.requestAuthorization(lumora::AuthorizationOption::Alert, [&](bool g, auto) { granted = g; });
  lumora::dispatch::pumpUntil([&] { return granted; });
  center.setNotificationCategories({{"reply", {{"yes", "Yes", lumora::NotificationActionOption::Foreground}}, {}, 0}});

  // Each test here sends the application to the background before it delivers, and TearDown brings
  // it back.
  lumora::ui::Application::sharedApplication().enterBackground();
  auto first = center.deliver(request("Hello", "reply"));
  auto second = center.deliver(request("Again"));
  ASSERT_TRUE(first && second);
  // An entry appears here once the service's id for the notification is known, so two entries mean
  // that both Notify calls were made and answered.
  lumora::dispatch::pumpUntil([&] { return presenter->shown().size() == 2; });
  ASSERT_EQ(service.shown.size(), 2u);
  EXPECT_EQ(service.shown[0].summary, "Hello");
  EXPECT_EQ(service.shown[0].body, "body of Hello");
  // D-Bus passes actions as one flat list of key and label in turn. The standard "default" pair
  // comes first, followed by the actions of the category. The second request names no category and
  // keeps just the first pair.
  EXPECT_EQ(service.shown[0].actions, (std::vector<std::string>{"default", "Open", "yes", "Yes"}));
  EXPECT_EQ(service.shown[1].actions, (std::vector<std::string>{"default", "Open"}));

  // The "yes" button of the first: the device hears a tap with that action, and the
  // notification leaves the delivered list.
  const auto shownId = presenter->shown().at(first->id);
  // The service knows a notification by its own number, here 101, while the center uses the
  // request's id. The presenter's map leads from one to the other, and the click has to be carried
  // back the opposite way.
  service.click(shownId, "yes");
  lumora::dispatch::pumpUntil([&] { return center.deliveredNotifications().size() == 1; });
  ASSERT_EQ(center.deliveredNotifications().size(), 1u);
  EXPECT_EQ(center.deliveredNotifications()[0].id, second->id);

  // Clearing the list closes what is still on the desktop.
  center.removeAllDeliveredNotifications();
  lumora::dispatch::pumpUntil([&] { return !service.closed.empty(); });
  // 102 is the second notification. The first left the list through its click, so no close request
  // is expected for it.
  EXPECT_EQ(service.closed, std::vector<std::uint32_t>{102u});
  EXPECT_TRUE(presenter->shown().empty());
}

// A push's text is shown as written: a service that reads bodies as markup gets the
// body escaped; titles are plain text to every service and go as they are.
TEST_F(DesktopNotificationsTest, PushTextIsShownAsWrittenNotAsMarkup) {
  StandInService service;
  service.serve(bus_);
  auto& center = UserNotificationCenter::current();
  bool granted = false;
  center.requestAuthorization(lumora::AuthorizationOption::Alert, [&](bool g, auto) { granted = g; });
  lumora::dispatch::pumpUntil([&] { return granted; });
  lumora::ui::Application::sharedApplication().enterBackground();

  // The text already holds an entity. Escaping has to treat its ampersand like any other, so
  // "&amp;" becomes "&amp;amp;" and is displayed as it was written.
  const std::string body = "<b>now</b> & <a href=x>here</a> &amp;";
  struct Case {
    bool markup;
    std::string shown;
  } cases[] = {
      {true, "&lt;b&gt;now&lt;/b&gt; &amp; &lt;a href=x&gt;here&lt;/a&gt; &amp;amp;"},
      {false, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    service.capabilities = {"actions", "body"};
    if (c.markup) service.capabilities.push_back("body-markup");
    // Emptied in each round, so that waiting for one entry below means the notification of this
    // round.
    service.shown.clear();
    const int queries = service.capabilityQueries;
    auto presenter = lumora::DesktopNotificationPresenter::create();
    center.setPresenter(presenter);
    // The presenter has heard what the service reads.
    ASSERT_TRUE(lumora::dispatch::pumpUntil([&] {
      // The counter rises when the question reaches the service, which is before the answer is
      // back at the presenter. With markup, the escaped "&" shows that the answer has arrived too;
      // delivering earlier could send the body unescaped.
      return service.capabilityQueries > queries && presenter->bodyForService("&") == (c.markup ? "&amp;" : "&");
    }));
    auto r = request("<i>Tom</i> & Jerry");
    r.content.body = body;
    ASSERT_TRUE(center.deliver(r));
    ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0].summary, "<i>Tom</i> & Jerry");
    EXPECT_EQ(service.shown[0].body, c.shown);
  }
}

// Nothing called serve(), so the notification name has no owner on the private bus and the
// presenter's call fails.
TEST_F(DesktopNotificationsTest, WithoutANotificationServiceNothingIsShownAndNothingFails) {
  auto presenter = lumora::DesktopNotificationPresenter::create();
  auto& center = UserNotificationCenter::current();
  center.setPresenter(presenter);
  bool granted = false;
  center.requestAuthorization(lumora::AuthorizationOption::Alert, [&](bool g, auto) { granted = g; });
  lumora::dispatch::pumpUntil([&] { return granted; });
  lumora::ui::Application::sharedApplication().enterBackground();
  ASSERT_TRUE(center.deliver(request("Nobody listens")));
  // The call comes back as an error: said once, and the device's list keeps the notification.
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return presenter->saidUnavailable(); }));
  EXPECT_TRUE(presenter->shown().empty());
  // The center's list does not depend on the desktop: the notification counts as delivered
  // although nobody could show it.
  EXPECT_EQ(center.deliveredNotifications().size(), 1u);
}

}  // namespace
