#include "platform/foundation/Dispatch.h"

#include <condition_variable>
#include <thread>

#include <glib.h>

namespace lumora::dispatch {

namespace {

// Static initialisation happens on the thread that starts the process.
const std::thread::id gMainThread = std::this_thread::get_id();

gboolean runOnce(gpointer data) {
  auto* task = static_cast<Task*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

GThreadPool* globalPool() {
  static GThreadPool* pool = [] {
    int workers = std::max(4, static_cast<int>(std::thread::hardware_concurrency()) * 2);
    return g_thread_pool_new(
        [](gpointer data, gpointer) {
          std::unique_ptr<Task> task(static_cast<Task*>(data));
          (*task)();
        },
        nullptr, workers, FALSE, nullptr);
  }();
  return pool;
}

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == gMainThread; }

void mainAsync(Task task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Task(std::move(task)), deleteTask);
}

void Timer::cancel() {
  std::lock_guard lock(mutex_);
  if (!done_ && sourceId_ != 0) g_source_remove(sourceId_);
  done_ = true;
}

bool Timer::pending() const {
  std::lock_guard lock(mutex_);
  return !done_;
}

std::shared_ptr<Timer> mainAfter(double seconds, Task task) {
  auto timer = std::make_shared<Timer>();
  std::weak_ptr<Timer> weak = timer;
  auto wrapped = new Task([weak, task = std::move(task)] {
    if (auto t = weak.lock()) {
      {
        std::lock_guard lock(t->mutex_);
        if (t->done_) return;
        t->done_ = true;
      }
    }
    task();
  });
  guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5);
  std::lock_guard lock(timer->mutex_);
  timer->sourceId_ = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, wrapped, deleteTask);
  return timer;
}

void globalAsync(Task task) {
  g_thread_pool_push(globalPool(), new Task(std::move(task)), nullptr);
}

void mainSync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  mainAsync([&] {
    task();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A short periodic wake-up keeps the loop from blocking past the deadline.
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = condition();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = condition();
  }
  g_source_remove(tick);
  return held;
}

void pumpPending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace lumora::dispatch
