// Push messaging through the real program: a created app runs under `lumora run`,
// pushes, taps, token rotation and the permission answer come from `lumora sim`,
// and the page sees every message through FirebasePlugin.onMessageReceived.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/RunningApp.h"

namespace {

using lumora::test::CommandOutcome;
using lumora::test::RunningApp;
using lumora::test::shellQuoted;

// Prints every message, token and answer as one console line.
const char* const kFirebasePage = R"(<script>
document.addEventListener('deviceready', function () {
  var fail = function (e) { console.log('fail:' + e); };
  FirebasePlugin.onMessageReceived(function (m) {
    console.log('msg:' + m.id + ':' + m.messageType + ':' + (m.tap || '-') + ':' + (m.action || '-'));
  }, fail);
  FirebasePlugin.onTokenRefresh(function (t) { console.log('token:' + t); }, fail);
  FirebasePlugin.registerApplicationDidBecomeActiveListener(function () { console.log('active'); });
  window.askPermission = function () {
    FirebasePlugin.grantPermission(function (g) { console.log('granted:' + g); if (g) badge(); },
                                   function (e) { console.log('grantfail:' + e); });
  };
  window.badge = function () {
    FirebasePlugin.setBadgeNumber(4, function () {
      FirebasePlugin.getBadgeNumber(function (n) {
        console.log('badge:' + n);
        FirebasePlugin.clearAllNotifications(function () {
          FirebasePlugin.getBadgeNumber(function (m) { console.log('badge:' + m); }, fail);
        }, fail);
      }, fail);
    }, fail);
  };
  console.log('ready');
  askPermission();
});
</script>)";

class FirebaseE2E : public lumora::test::LumoraAppTest {
 protected:
  void SetUp() override {
    LumoraAppTest::SetUp();
    if (IsSkipped()) return;
    createApp("Push", "org.lumora.e2e.firebase", kFirebasePage);
    dir.write("Push/pn-actions.json",
              R"({"PushNotificationActions": [{"category": "reply", "actions": [{"id": "yes", "title": "Yes", "foreground": true}]}]})");
  }
  std::unique_ptr<RunningApp> startWith(const std::string& notifications) {
    return start({"--quit-after", "60", "--notifications", notifications});
  }
};

std::string push(const std::string& payload) { return "push " + shellQuoted(payload); }

TEST_F(FirebaseE2E, MessagesTapsTokensAndBadgeReachThePage) {
  auto running = startWith("allow");
  int at = running->waitForLine("[log] granted:true");
  ASSERT_GE(at, 0) << running->transcript();
  ASSERT_GE(running->waitForLine("[log] ready"), 0);

  // Foreground: a data message, and a notification message (which the presentation hands over too).
  at = step(*running, push(R"({"id":"d1","k":"v"})"), "[log] msg:d1:data:-:-", at);
  at = step(*running, push(R"({"id":"n1","aps":{"alert":{"title":"Hello","body":"World"}}})"),
            "[log] msg:n1:notification:-:-", at);

  // Background: a notification is listed by the system and waits for a tap; a
  // content-available data message waits for the app to become active.
  ASSERT_EQ(sim("app background").status, 0);
  ASSERT_EQ(sim(push(R"({"id":"n2","aps":{"alert":{"title":"Later","body":"Read me"},"category":"reply"}})")).status, 0);
  ASSERT_EQ(sim(push(R"({"id":"d2","aps":{"content-available":1}})")).status, 0);
  CommandOutcome listed = sim("notifications list");
  ASSERT_EQ(listed.status, 0) << listed.out;
  auto tab = listed.out.find('\t');
  ASSERT_NE(tab, std::string::npos) << listed.out;
  const std::string id = listed.out.substr(0, tab);
  EXPECT_NE(listed.out.find("Later\tRead me"), std::string::npos) << listed.out;
  EXPECT_EQ(running->waitForLine("[log] msg:d2:data:-:-", at + 1, std::chrono::seconds(1)), -1)
      << "a background message must wait\n" << running->transcript();

  at = step(*running, "notifications tap " + id + " --action yes", "[log] msg:n2:notification:background:yes", at);
  int data = running->waitForLine("[log] msg:d2:data:-:-", 0);
  EXPECT_GE(data, 0) << running->transcript();
  CommandOutcome tapAgain = sim("notifications tap " + id);
  EXPECT_NE(tapAgain.status, 0);

  // Token rotation reaches onTokenRefresh with a new token.
  std::vector<std::string> tokens;
  for (const auto& l : running->lines()) {
    if (l.rfind("[log] token:", 0) == 0) tokens.push_back(l);
  }
  ASSERT_FALSE(tokens.empty()) << running->transcript();
  ASSERT_EQ(sim("messaging rotate-token").status, 0);
  const std::string first = tokens.front();
  EXPECT_GE(running->waitForMatch([&](const std::string& l) { return l.rfind("[log] token:", 0) == 0 && l != first; }),
            0)
      << running->transcript();

  // The badge was set, read back and cleared with the notifications.
  EXPECT_GE(running->waitForLine("[log] badge:4"), 0) << running->transcript();
  EXPECT_GE(running->waitForLine("[log] badge:0"), 0) << running->transcript();

  // Each message reached the page once, but for the foreground notification message:
  // both its receipt and its presentation pass it on, as the device's own client does.
  std::vector<std::string> messages;
  for (const auto& line : running->lines()) {
    EXPECT_EQ(line.rfind("[log] fail:", 0), std::string::npos) << line;
    if (line.rfind("[log] msg:", 0) == 0) messages.push_back(line);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"[log] msg:d1:data:-:-", "[log] msg:n1:notification:-:-",
                                                "[log] msg:n1:notification:-:-", "[log] msg:d2:data:-:-",
                                                "[log] msg:n2:notification:background:yes"}))
      << running->transcript();
}

TEST_F(FirebaseE2E, PermissionAskedInTheWindowCanBeDeniedFromOutside) {
  auto running = startWith("ask");
  ASSERT_GE(running->waitForLine("[log] ready"), 0) << running->transcript();
  CommandOutcome answered;
  // The question is open once the page's request has reached the notification centre.
  for (int attempt = 0; attempt < 200; ++attempt) {
    answered = sim("notifications answer deny");
    if (answered.status == 0) break;
  }
  ASSERT_EQ(answered.status, 0) << answered.out;
  EXPECT_GE(running->waitForLine("[log] granted:false"), 0) << running->transcript();
}

}  // namespace
