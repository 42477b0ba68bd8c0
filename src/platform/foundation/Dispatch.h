// Dispatch: the main queue is the GLib default main context; the global queue is a
// pool of worker threads of default priority.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace lumora::dispatch {

using Task = std::function<void()>;

// True on the thread that runs the main loop (the thread that started the process).
bool isMainThread();

// Runs `task` on the main thread at its next turn. Tasks queued from one thread run
// in the order in which they were queued. Safe from any thread.
void mainAsync(Task task);

// A pending delayed task; cancel() stops it if it has not run yet.
class Timer {
 public:
  void cancel();
  bool pending() const;

 private:
  friend std::shared_ptr<Timer> mainAfter(double, Task);
  mutable std::mutex mutex_;
  unsigned sourceId_ = 0;
  bool done_ = false;
};

// Runs `task` on the main thread after `seconds`.
std::shared_ptr<Timer> mainAfter(double seconds, Task task);

// Runs `task` on a worker thread of the global queue.
void globalAsync(Task task);

// For tests and benchmarks: returns once the global queue has no task queued or
// running. Not from a task of the global queue (it would wait for itself).
void waitForGlobalQueue();

// Runs `task` on the main thread and returns when it has run; runs it at once when
// already on the main thread.
void mainSync(const Task& task);

// For tests and the command line: turns the main loop until `condition` holds or
// `timeout` passes. Returns whether the condition held. Main thread only.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Turns the main loop for as long as there is work ready, without waiting.
void pumpPending();

}  // namespace lumora::dispatch
