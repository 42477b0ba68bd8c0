/*
 * Checks the two ways work reaches other code inside the process: notifications posted to
 * observers, and tasks queued for the main thread, a timer or the global queue. Observers are told
 * apart by an owner address, which is also the handle for removing them. Main and timer tasks run
 * only while the test pumps the main loop, so most dispatch tests queue work first and then call
 * pumpUntil with a condition. The last test follows exceptions thrown inside tasks to the log, a
 * failure handler or the waiting caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/DispatchGuard.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

using namespace lumora;

TEST(NotificationCenter, DeliversByNameAndSender) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  int senderA = 0, senderB = 0;
  // The first argument is just an address that identifies the owner; the counter itself is used
  // for it, being unique and at hand. The third limits delivery to posts from that sender, and a
  // null one takes them from any.
  center.addObserver(&a, "n", &senderA, [&](const Notification&) { ++a; });
  center.addObserver(&b, "n", nullptr, [&](const Notification& n) {
    ++b;
    EXPECT_EQ(*n.objectAs<std::string>(), "payload");
    // Asking for a type other than the one posted gives a null pointer, not a conversion.
    EXPECT_EQ(n.objectAs<int>(), nullptr);
  });
  center.addObserver(&any, "", nullptr, [&](const Notification&) { ++any; });
  center.post("n", std::string("payload"), &senderA);
  center.post("n", std::string("payload"), &senderB);
  center.post("other", std::string("payload"));
  // The post from senderA reaches all three observers, the one from senderB reaches `b` and `any`,
  // and "other" reaches `any` alone: 1, 2 and 3.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(any, 3);
  center.removeObserver(&b);
  center.post("n", std::string("payload"));
  EXPECT_EQ(b, 2);
}

TEST(NotificationCenter, RemovalDuringDeliveryStopsLaterCalls) {
  NotificationCenter center;
  int second = 0;
  int ownerA = 0, ownerB = 0;
  // The first observer removes the second while the same post is being delivered. The second must
  // not run even though it was registered when the post began, so delivery cannot rely on a list
  // fixed at the start.
  center.addObserver(&ownerA, "n", nullptr, [&](const Notification&) { center.removeObserver(&ownerB); });
  center.addObserver(&ownerB, "n", nullptr, [&](const Notification&) { ++second; });
  center.post("n");
  EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ConcurrentPostAndRemove) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<int> owners(64);
  for (auto& o : owners) center.addObserver(&o, "n", nullptr, [&](const Notification&) { ++calls; });
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) center.post("n");
  });
  // Removal runs against the posting thread on purpose. How many calls get through depends on
  // timing, so no number is expected of them.
  for (auto& o : owners) center.removeObserver(&o);
  poster.join();
  // The poster has been joined and each owner removed, so the count is final here and one more
  // post must not change it.
  int before = calls;
  center.post("n");
  EXPECT_EQ(calls, before);
}

TEST(Dispatch, MainQueueKeepsOrderAndRunsOnMain) {
  std::vector<int> order;
  std::thread worker([&] {
    // `i` is copied because the loop has moved on by the time the task runs. `order` needs no
    // lock: the tasks touch it on the main thread only.
    for (int i = 0; i < 5; ++i) dispatch::mainAsync([&order, i] {
        EXPECT_TRUE(dispatch::isMainThread());
        order.push_back(i);
      });
  });
  // The worker is finished before the first pump, so the five tasks are already waiting in the
  // order they were queued.
  worker.join();
  EXPECT_TRUE(dispatch::pumpUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Dispatch, DelayedTasksAndCancel) {
  bool early = false, late = false, cancelled = false;
  auto t1 = dispatch::mainAfter(0.05, [&] { late = true; });
  dispatch::mainAfter(0.0, [&] { early = true; });
  auto t3 = dispatch::mainAfter(0.01, [&] { cancelled = true; });
  t3->cancel();
  EXPECT_TRUE(t1->pending());
  EXPECT_TRUE(dispatch::pumpUntil([&] { return early; }));
  EXPECT_FALSE(late);
  EXPECT_TRUE(dispatch::pumpUntil([&] { return late; }));
  EXPECT_FALSE(t1->pending());
  // The condition is never true, so this simply runs the loop for 30 ms and gives the cancelled
  // task another chance to fire by mistake.
  dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(cancelled);
}

TEST(Dispatch, GlobalQueueAndMainSync) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> done{false};
  dispatch::globalAsync([&] {
    EXPECT_FALSE(dispatch::isMainThread());
    // mainSync blocks the worker until the main thread has run the task, so it can return only
    // because the main thread is pumping below.
    dispatch::mainSync([&] { ranOnMain = dispatch::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(dispatch::pumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
  bool inline_ = false;
  // Called on the main thread, the task has to run in place; queueing it and waiting would leave
  // the thread waiting for itself.
  dispatch::mainSync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
  // A false result tells that the time ran out before the condition held.
  EXPECT_FALSE(dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(20)));
}

// An exception never leaves a task of ours: each queue logs it with the task's name
// and goes on; the global queue's failure handler hears of it; mainSync hands it to
// its caller.
TEST(Dispatch, AnExceptionInATaskIsLoggedAndTheQueuesGoOn) {
  LogCapture log;
  // Three harmless tasks count here, one behind a failing task on the main queue, one on a later
  // timer and one on the global queue. Reaching 3 shows that each queue went on after an
  // exception.
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::string failedWith, syncCaught;
  std::atomic<bool> syncDone{false};
  dispatch::mainAsync([] { throw std::runtime_error("main boom"); });
  dispatch::mainAsync([&] { ++ran; });  // queued behind it in the same turn
  dispatch::mainAfter(0.01, [] { throw std::logic_error("timer boom"); });
  // An int is not a std::exception and has no what(), so the log can only say "unknown exception".
  dispatch::mainAfter(0.0, [] { throw 7; });
  dispatch::mainAfter(0.02, [&] { ++ran; });
  dispatch::globalAsync([] { throw std::runtime_error("global boom"); });
  dispatch::globalAsync([] { throw std::out_of_range("answer me"); },
                        [&](const std::string& what) {
                          std::lock_guard lock(mutex);
                          failedWith = what;
                        });
  dispatch::globalAsync([&] { ++ran; });
  dispatch::globalAsync([&] {
    try {
      dispatch::mainSync([] { throw std::runtime_error("sync boom"); });
    } catch (const std::runtime_error& e) {
      std::lock_guard lock(mutex);
      syncCaught = e.what();
    }
    // Set after the catch block, so `syncCaught` is already written when the main thread sees the
    // flag.
    syncDone = true;
  });
  EXPECT_TRUE(dispatch::pumpUntil([&] { return ran == 3 && syncDone; }));
  // The condition above says nothing about the global tasks that throw. Waiting for the queue
  // makes sure that the failure handler has run before its text is read.
  dispatch::waitForGlobalQueue();
  std::lock_guard lock(mutex);
  EXPECT_EQ(failedWith, "answer me");
  EXPECT_EQ(syncCaught, "sync boom");
  for (const char* line : {"ERROR: exception in main task ", "ERROR: exception in timer task ",
                           "ERROR: exception in global task "}) {
    EXPECT_TRUE(log.containsSubstring(line)) << line;
  }
  // The line names the code that queued the task, and what it threw.
  bool named = false;
  // Both parts must stand in one line; searching for them separately would accept a name and a
  // message from different tasks.
  for (const auto& line : log.lines()) {
    named = named || (line.find("AnExceptionInATaskIsLoggedAndTheQueuesGoOn") != std::string::npos &&
                      line.ends_with(": main boom"));
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(log.containsSubstring(": timer boom"));
  EXPECT_TRUE(log.containsSubstring(": unknown exception"));
  EXPECT_TRUE(log.containsSubstring(": global boom"));
  EXPECT_FALSE(log.containsSubstring("sync boom"));  // the caller had it, not the log
}
