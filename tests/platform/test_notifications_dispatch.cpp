#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

using namespace lumora;

TEST(NotificationCenter, DeliversByNameAndSender) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  int senderA = 0, senderB = 0;
  center.addObserver(&a, "n", &senderA, [&](const Notification&) { ++a; });
  center.addObserver(&b, "n", nullptr, [&](const Notification& n) {
    ++b;
    EXPECT_EQ(*n.objectAs<std::string>(), "payload");
    EXPECT_EQ(n.objectAs<int>(), nullptr);
  });
  center.addObserver(&any, "", nullptr, [&](const Notification&) { ++any; });
  center.post("n", std::string("payload"), &senderA);
  center.post("n", std::string("payload"), &senderB);
  center.post("other", std::string("payload"));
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
  for (auto& o : owners) center.removeObserver(&o);
  poster.join();
  int before = calls;
  center.post("n");
  EXPECT_EQ(calls, before);
}

TEST(Dispatch, MainQueueKeepsOrderAndRunsOnMain) {
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) dispatch::mainAsync([&order, i] {
        EXPECT_TRUE(dispatch::isMainThread());
        order.push_back(i);
      });
  });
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
  dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(cancelled);
}

TEST(Dispatch, GlobalQueueAndMainSync) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> done{false};
  dispatch::globalAsync([&] {
    EXPECT_FALSE(dispatch::isMainThread());
    dispatch::mainSync([&] { ranOnMain = dispatch::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(dispatch::pumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
  bool inline_ = false;
  dispatch::mainSync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
  EXPECT_FALSE(dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(20)));
}
