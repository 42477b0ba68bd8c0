/*
 * These tests drive the simulated Device and the URL opener built on it. Changes to calls, status
 * bar and application state go in through setters and come out through listeners, and the tests
 * compare the recorded reports with the state the device returns. Calls that change the device's
 * calls return an error text, or nothing on success, which is why success is asserted with
 * ASSERT_FALSE. DeviceURLOpener asks the device whether a scheme can be opened, has the request
 * recorded there and answers on the main queue, so its tests must pump.
 */
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/services/DeviceURLOpener.h"

namespace lumora {
namespace {

TEST(Device, CallLifecycleIsReportedInOrderAndEndedCallsLeave) {
  Device device;
  std::vector<Call> seen;
  device.addCallListener([&](const Call& c) { seen.push_back(c); });

  Call started;
  // With an empty id the device makes one up, and the out parameter is how the caller learns it.
  ASSERT_FALSE(device.startCall(false, {}, &started));
  // The pattern is an upper-case version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, A or B.
  EXPECT_THAT(started.uuid, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))
      << started.uuid;
  ASSERT_FALSE(device.startCall(true, "out-1"));
  ASSERT_FALSE(device.connectCall(started.uuid));
  ASSERT_FALSE(device.setCallOnHold(started.uuid, true));
  EXPECT_EQ(device.calls().size(), 2u);
  EXPECT_TRUE(device.call(started.uuid)->onHold);
  ASSERT_FALSE(device.endCall(started.uuid));

  ASSERT_EQ(seen.size(), 5u);
  // Each report is a snapshot of the call after its change. Connecting sets the third flag,
  // holding sets the second, and ending sets the last and clears the hold while the connected flag
  // stays.
  EXPECT_EQ(seen[0], (Call{started.uuid, false, false, false, false}));
  EXPECT_EQ(seen[1], (Call{"out-1", true, false, false, false}));
  EXPECT_EQ(seen[2], (Call{started.uuid, false, false, true, false}));
  EXPECT_EQ(seen[3], (Call{started.uuid, false, true, true, false}));
  EXPECT_EQ(seen[4], (Call{started.uuid, false, false, true, true}));
  ASSERT_EQ(device.calls().size(), 1u);
  EXPECT_EQ(device.calls()[0].uuid, "out-1");
  EXPECT_FALSE(device.call(started.uuid));
}

TEST(Device, CallErrorsChangeNothing) {
  Device device;
  int changes = 0;
  device.addCallListener([&](const Call&) { ++changes; });
  ASSERT_FALSE(device.startCall(false, "a"));
  // The start above was reported too. Counting from zero here leaves exactly the connect and the
  // end further down, hence 2 at the end; the refused requests add nothing.
  changes = 0;
  EXPECT_EQ(device.startCall(true, "a"), "there is already a call with id a");
  EXPECT_EQ(device.connectCall("nope"), "no current call with id nope");
  EXPECT_EQ(device.endCall("nope"), "no current call with id nope");
  // A call can be put on hold only after it has connected.
  EXPECT_EQ(device.setCallOnHold("a", true), "call a is not connected");
  EXPECT_TRUE(device.startCall(false, "has space"));
  // An id of 129 characters is too long, and one with a space is refused as well.
  EXPECT_TRUE(device.startCall(false, std::string(129, 'x')));
  ASSERT_FALSE(device.connectCall("a"));
  EXPECT_EQ(device.connectCall("a"), "call a is already connected");
  // Ending removes the call, so a second end meets an unknown id and not an ended call.
  ASSERT_FALSE(device.endCall("a"));
  EXPECT_EQ(device.endCall("a"), "no current call with id a");
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(device.calls().empty());
}

TEST(Device, StatusBarFrameFollowsHeightHiddenAndProfile) {
  Device device;
  int changes = 0;
  device.addStatusBarListener([&] { ++changes; });
  const auto profile = device.screenProfile();
  EXPECT_EQ(device.statusBarFrame(), ui::Rect(0, 0, profile.size.width, profile.statusBarHeight));

  EXPECT_TRUE(device.setStatusBarHeight(40));
  EXPECT_EQ(device.statusBarFrame(), ui::Rect(0, 0, profile.size.width, 40));
  EXPECT_TRUE(device.setStatusBarHeight(40));  // no change, no report
  // NaN needs a case of its own because it compares false with both limits. The last value is one
  // point taller than the screen.
  for (double bad : std::vector<double>{-1.0, NAN, INFINITY, profile.size.height + 1}) {
    EXPECT_FALSE(device.setStatusBarHeight(bad)) << bad;
  }
  device.setStatusBarHidden(true);
  EXPECT_EQ(device.statusBarFrame(), ui::Rect());
  // Hiding empties the frame but keeps the height, so showing the bar again brings back 40.
  EXPECT_EQ(device.statusBarHeight(), 40);
  device.setStatusBarHidden(true);
  device.setStatusBarHidden(false);
  EXPECT_EQ(device.statusBarFrame().height(), 40);

  ASSERT_TRUE(device.setScreenProfile("notched"));
  // A new profile brings its own bar height: the 40 set above gives way to 44.
  EXPECT_EQ(device.statusBarFrame(), ui::Rect(0, 0, 375, 44));
  EXPECT_EQ(device.screenBounds(), ui::Rect(0, 0, 375, 812));
  EXPECT_FALSE(device.setScreenProfile("no-such-phone"));
  // The four reports are the height of 40, hiding, showing and the new profile. Repeated values
  // and refused ones are not reported.
  EXPECT_EQ(changes, 4);
}

TEST(Device, OpenableSchemesAndThePhone) {
  Device device;
  // Schemes are compared without regard to case, so "TEL" counts as "tel".
  for (const char* scheme : {"tel", "TEL", "https", "mailto"}) EXPECT_TRUE(device.canOpenScheme(scheme)) << scheme;
  for (const char* scheme : {"file", "javascript", "myapp", ""}) EXPECT_FALSE(device.canOpenScheme(scheme)) << scheme;
  // The missing phone takes away both calling schemes and leaves the others alone.
  device.setPhoneAvailable(false);
  EXPECT_FALSE(device.canOpenScheme("tel"));
  EXPECT_FALSE(device.canOpenScheme("telprompt"));
  EXPECT_TRUE(device.canOpenScheme("https"));
  device.setCanOpenScheme("MyApp", true);
  EXPECT_TRUE(device.canOpenScheme("myapp"));
  // A scheme set by hand wins over the built-in answer, in both directions, until reset() drops
  // it.
  device.setCanOpenScheme("https", false);
  EXPECT_FALSE(device.canOpenScheme("https"));
  device.reset();
  EXPECT_TRUE(device.canOpenScheme("tel"));
  EXPECT_FALSE(device.canOpenScheme("myapp"));
}

TEST(Device, OpenedURLsKeepOrderAndTheLatestEntries) {
  Device device;
  // Two entries more than the device keeps, so numbers 0 and 1 fall out and "tel:2" becomes the
  // oldest. Its flag is true because 2 is even.
  for (std::size_t i = 0; i < Device::kMaxOpenedURLs + 2; ++i) {
    device.recordOpenedURL("tel:" + std::to_string(i), i % 2 == 0);
  }
  auto opened = device.openedURLs();
  ASSERT_EQ(opened.size(), Device::kMaxOpenedURLs);
  EXPECT_EQ(opened.front(), (OpenedURL{"tel:2", true}));
  EXPECT_EQ(opened.back().url, "tel:" + std::to_string(Device::kMaxOpenedURLs + 1));
}

TEST(Device, ReceiptFileNamesAndApplicationState) {
  Device device;
  std::vector<ApplicationState> states;
  device.addApplicationStateListener([&](ApplicationState s) { states.push_back(s); });
  EXPECT_EQ(device.applicationState(), ApplicationState::Inactive);
  device.setApplicationState(ApplicationState::Active);
  // Setting the same state again is not reported, so two states are seen after three calls.
  device.setApplicationState(ApplicationState::Active);
  device.setApplicationState(ApplicationState::Background);
  EXPECT_EQ(states, (std::vector<ApplicationState>{ApplicationState::Active, ApplicationState::Background}));

  const std::vector<std::pair<ReceiptKind, std::string>> cases = {
      {ReceiptKind::None, ""}, {ReceiptKind::Store, "receipt"}, {ReceiptKind::Sandbox, "sandboxReceipt"}};
  for (const auto& [kind, name] : cases) {
    device.setReceipt(kind);
    EXPECT_EQ(device.receiptFileName(), name);
  }
}

TEST(Device, ListenersMayChangeTheDeviceAndRemoveThemselves) {
  Device device;
  std::vector<std::string> order;
  // Declared before the listener, which captures it by reference: the value is filled in when
  // addCallListener returns, before the first delivery needs it.
  std::uint64_t token = 0;
  token = device.addCallListener([&](const Call& c) {
    order.push_back(c.uuid + (c.hasConnected ? "+" : ""));
    // Starting "a" reports "a"; the listener connects it, which reports "a+", and there it removes
    // itself, so "b" is never heard. This works only if delivery holds no non-recursive lock that
    // connectCall or removeListener needs.
    if (!c.hasConnected) device.connectCall(c.uuid);  // a change from inside a delivery
    else device.removeListener(token);
  });
  ASSERT_FALSE(device.startCall(false, "a"));
  ASSERT_FALSE(device.startCall(false, "b"));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a+"}));
}

TEST(Device, ChangesFromManyThreadsAreAllReportedPerCallInOrder) {
  Device device;
  std::mutex mutex;
  std::map<std::string, std::vector<int>> steps;
  device.addCallListener([&](const Call& c) {
    std::lock_guard lock(mutex);
    // The end is tested first, because an ended call still has its connected flag set and would
    // otherwise count as 1.
    steps[c.uuid].push_back(c.hasEnded ? 2 : c.hasConnected ? 1 : 0);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&device, t] {
      for (int i = 0; i < 50; ++i) {
        // The thread number makes ids unique across threads, as in "2-17", so 4 threads with 50
        // calls each give 200 entries.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        device.startCall(i % 2, id);
        device.connectCall(id);
        device.endCall(id);
        // Reads the device between the changes, so that reading and writing overlap across
        // threads.
        device.statusBarFrame();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(steps.size(), 200u);
  // Reports of different calls may mix, but each call must show start, connect and end once and in
  // this order.
  for (const auto& [id, s] : steps) EXPECT_EQ(s, (std::vector<int>{0, 1, 2})) << id;
  EXPECT_TRUE(device.calls().empty());
}

TEST(DeviceURLOpener, RecordsEveryRequestAndAnswersOnTheMainThread) {
  Device device;
  DeviceURLOpener opener(device);
  std::vector<bool> answers;
  EXPECT_TRUE(opener.canOpenURL(*URL::parse("tel://")));
  opener.openURL(*URL::parse("tel:+81%203-1234-5678"), [&](bool ok) {
    EXPECT_TRUE(dispatch::isMainThread());
    answers.push_back(ok);
  });
  device.setPhoneAvailable(false);
  EXPECT_FALSE(opener.canOpenURL(*URL::parse("tel://")));
  // The request comes from another thread, yet its answer goes through the main queue like the
  // first. That is why the plain vector needs no lock and the order of answers is fixed.
  std::thread([&] { opener.openURL(*URL::parse("tel:110"), [&](bool ok) { answers.push_back(ok); }); }).join();
  ASSERT_TRUE(dispatch::pumpUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  // Refused requests are recorded too, with false, and the URL keeps its percent escapes.
  EXPECT_EQ(device.openedURLs(),
            (std::vector<OpenedURL>{{"tel:+81%203-1234-5678", true}, {"tel:110", false}}));
}

TEST(DeviceURLOpener, HandsOnlyAcceptedURLsToTheDesktop) {
  Device device;
  // Accepted by the device although no desktop application is expected to handle it, which
  // separates the device's answer from the result of the hand-off.
  device.setCanOpenScheme("x-lumora-test-nohandler", true);
  DeviceURLOpener opener(device, true);
  LogCapture log;
  int done = 0;
  // The answer is true even though the hand-off fails afterwards. The second scheme was never
  // allowed, so the device says no and it must not get as far as the desktop.
  opener.openURL(*URL::parse("x-lumora-test-nohandler:1"), [&](bool ok) { EXPECT_TRUE(ok); ++done; });
  opener.openURL(*URL::parse("x-lumora-test-refused:1"), [&](bool ok) { EXPECT_FALSE(ok); ++done; });
  // No desktop application handles the test scheme, so the hand-off reports failure
  // in the log, while the device's answer stands.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return done == 2 && log.containsSubstring("Could not hand"); }));
  EXPECT_TRUE(log.containsSubstring("Could not hand x-lumora-test-nohandler:1 to the desktop: "));
  EXPECT_FALSE(log.containsSubstring("x-lumora-test-refused"));
}

}  // namespace
}  // namespace lumora
