#include "platform/foundation/Dispatch.h"
#include "platform/foundation/DispatchGuard.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>
#include <glib.h>

#include "platform/foundation/Log.h"

namespace lumora::dispatch {

namespace {

// Static initialisation happens on the thread that starts the process.
const std::thread::id gMainThread = std::this_thread::get_id();

// What a log line calls a task: the type of the function object, which for a lambda
// names the function that wrote it ("lumora::Foo::bar()::{lambda()#1}"), with the
// parameter lists left out.
std::string taskName(const Task& task) {
  const char* mangled = task.target_type().name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const std::string full = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  std::string name;
  int depth = 0;
  for (char c : full) {
    if (c == '(') {
      if (depth++ == 0) name += '(';
    } else if (c == ')') {
      if (depth > 0 && --depth == 0) name += ')';
    } else if (depth == 0) {
      name += c;
    }
  }
  return name;
}

gboolean runOnce(gpointer data) {
  auto* task = static_cast<Task*>(data);
  (*task)();  // guarded inside (see mainAfter)
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

// Tasks for the main thread wait in a queue of our own and are drained by one idle
// source, so that the hand-over goes through a mutex that thread checkers can see
// (GLib's own locks are invisible to them) and order is kept for every poster.
class MainQueue;
MainQueue& mainQueue();

class MainQueue {
 public:
  void push(Task task) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, nullptr, nullptr);
  }

 private:
  static gboolean drain(gpointer) {
    // The queue is reached through its accessor, not through the source's data: the
    // queue may have been made by a worker thread, and only the accessor's guard tells
    // thread checkers that it was made before the main thread uses it.
    MainQueue* self = &mainQueue();
    // Run only what was queued when the drain began; later tasks wait for the next
    // turn, so a task that queues another cannot starve the loop.
    std::deque<Task> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->tasks_);
    }
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      runGuarded("main", task);
    }
    std::lock_guard lock(self->mutex_);
    if (self->tasks_.empty()) {
      self->scheduled_ = false;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue;  // never destroyed: tasks may be queued during exit
  return *queue;
}

// The global concurrent queue: worker threads started on demand, up to a limit.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers) {}

  void waitUntilDrained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
  }

  void push(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && workers_ < maxWorkers_) {
      ++workers_;
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !tasks_.empty(); });
      --idle_;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      runGuarded("global", task);
      task = nullptr;
      lock.lock();
      if (--running_ == 0 && tasks_.empty()) drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<Task> tasks_;
  std::size_t running_ = 0;
  std::size_t maxWorkers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

ThreadPool& globalPool() {
  static auto* pool = new ThreadPool(std::max<std::size_t>(4, std::thread::hardware_concurrency() * 2));
  return *pool;
}

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == gMainThread; }

std::optional<std::string> runGuarded(const char* queue, const Task& task) {
  std::string what;
  try {
    task();
    return std::nullopt;
  } catch (const std::exception& exception) {
    what = exception.what();
  } catch (...) {
    what = "unknown exception";
  }
  logf("ERROR: exception in {} task {}: {}", queue, taskName(task), what);
  return what;
}

void mainAsync(Task task) { mainQueue().push(std::move(task)); }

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
  auto fire = [timer, task = std::move(task)] {
    {
      std::lock_guard lock(timer->mutex_);
      if (timer->done_) return;
      timer->done_ = true;
    }
    runGuarded("timer", task);
  };
  guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5);
  if (ms == 0) {
    mainAsync(std::move(fire));
    return timer;
  }
  // The GLib timer is made on the main thread, so the task reaches it through the
  // main queue's lock.
  mainAsync([timer, ms, fire = std::move(fire)]() mutable {
    std::lock_guard lock(timer->mutex_);
    if (timer->done_) return;
    timer->sourceId_ =
        g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, new Task(std::move(fire)), deleteTask);
  });
  return timer;
}

void globalAsync(Task task) { globalPool().push(std::move(task)); }

void globalAsync(Task task, std::function<void(const std::string& what)> failed) {
  globalPool().push([task = std::move(task), failed = std::move(failed)] {
    auto what = runGuarded("global", task);
    if (what && failed) runGuarded("global", [&] { failed(*what); });
  });
}

// The caller blocks: a task that waits for the main thread (mainSync) while the main
// thread waits here would never end, so callers wait only for tasks that do not.
void waitForGlobalQueue() { globalPool().waitUntilDrained(); }

void mainSync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  mainAsync([&] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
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
