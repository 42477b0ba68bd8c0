/*
 * These tests check how changes to a Device's calls travel through a CallObserver to its delegate.
 * A test starts, connects or ends a call on the device, the observer queues a report on the main
 * or the global queue, and a recording delegate stores what arrives. Nothing reaches a main-queue
 * delegate until the test pumps that queue, so the tests wait on the delegate's count before they
 * read the rest of its record.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "platform/services/CallObserver.h"

namespace lumora {
namespace {

// The observer may report on a thread other than the test's, so the vectors are guarded by the
// mutex and the counters are atomic. The count rises last, after the call is stored, so a test
// that sees count == n can rely on n stored calls.
struct RecordingDelegate : CallObserverDelegate {
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::size_t> listSizes;  // observer.calls() seen at each report
  std::atomic<int> count{0};
  std::atomic<bool> offMain{false};
  std::atomic<bool> onMain{false};
  void callObserver(CallObserver& observer, const Call& call) override {
    (dispatch::isMainThread() ? onMain : offMain) = true;
    std::lock_guard lock(mutex);
    calls.push_back(call);
    listSizes.push_back(observer.calls().size());
    ++count;
  }
};

TEST(CallObserver, ReportsEachChangeOnTheMainQueueAndListsCurrentCalls) {
  Device device;
  auto observer = CallObserver::create(device);
  auto delegate = std::make_shared<RecordingDelegate>();
  observer->setDelegate(delegate, DelegateQueue::Main);

  ASSERT_FALSE(device.startCall(false, "in"));
  EXPECT_EQ(observer->calls(), device.calls());
  ASSERT_FALSE(device.connectCall("in"));
  // The call ends on a worker thread that is joined at once, so the change is complete while its
  // report still waits in the main queue.
  std::thread([&] { device.endCall("in"); }).join();
  EXPECT_EQ(delegate->count, 0);  // never inside the change itself
  ASSERT_TRUE(dispatch::pumpUntil([&] { return delegate->count == 3; }));
  EXPECT_TRUE(delegate->onMain);
  EXPECT_FALSE(delegate->offMain);
  EXPECT_FALSE(delegate->calls[0].hasConnected);
  EXPECT_TRUE(delegate->calls[1].hasConnected);
  EXPECT_TRUE(delegate->calls[2].hasEnded);
  EXPECT_TRUE(observer->calls().empty());
}

TEST(CallObserver, GlobalQueueDeliversAllChangesInOrderOffTheMainThread) {
  Device device;
  auto observer = CallObserver::create(device);
  auto delegate = std::make_shared<RecordingDelegate>();
  observer->setDelegate(delegate, DelegateQueue::Global);
  for (int i = 0; i < 100; ++i) {
    const std::string id = std::to_string(i);
    device.startCall(true, id);
    device.endCall(id);
  }
  ASSERT_TRUE(dispatch::pumpUntil([&] { return delegate->count == 200; }));
  EXPECT_TRUE(delegate->offMain);
  // The count is raised while the delegate holds this mutex, so taking it also waits for the last
  // report to finish.
  std::lock_guard lock(delegate->mutex);
  for (int i = 0; i < 100; ++i) {
    // Each call leaves two neighbouring entries: call 7 has its start at index 14 and its end at
    // index 15.
    EXPECT_EQ(delegate->calls[2 * i].uuid, std::to_string(i));
    EXPECT_FALSE(delegate->calls[2 * i].hasEnded);
    EXPECT_TRUE(delegate->calls[2 * i + 1].hasEnded);
  }
}

TEST(CallObserver, EachObserverHearsEveryChangeAndGoneOnesHearNothing) {
  Device device;
  auto first = CallObserver::create(device);
  auto second = CallObserver::create(device);
  auto silent = CallObserver::create(device);  // no delegate: nothing queued
  auto a = std::make_shared<RecordingDelegate>();
  auto b = std::make_shared<RecordingDelegate>();
  first->setDelegate(a, DelegateQueue::Main);
  second->setDelegate(b, DelegateQueue::Main);

  device.startCall(false, "x");
  second.reset();  // a report is on its way to an observer that is gone
  auto gone = std::make_shared<RecordingDelegate>();
  auto third = CallObserver::create(device);
  third->setDelegate(gone, DelegateQueue::Main);
  device.connectCall("x");
  gone.reset();  // the delegate is gone before its report arrives
  ASSERT_TRUE(dispatch::pumpUntil([&] { return a->count == 2; }));

  first->setDelegate({}, DelegateQueue::Main);
  device.endCall("x");  // no delegate any more: not reported
  // Runs whatever is still queued, so a report sent by mistake would show in the counts below.
  dispatch::pumpPending();
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(b->count, 0);
}

}  // namespace
}  // namespace lumora
