// Turns commands from script into calls of plugin actions, on the main thread.
// Single commands run through submit() (at once unless batches wait) or execute();
// command batches (the JSON text of an array of command entries) are queued with
// enqueueCommandBatch() and worked off by executePending() in slices of 8 ms. Batches
// of 4096 UTF-16 code units or more are decoded on a background queue; batches and
// submitted commands run in arrival order regardless. An exception that escapes an
// action is logged and answered as an error; the queue goes on.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "bridge/LMRInvokedUrlCommand.h"

class LMRViewController;

class LMRCommandQueue : public std::enable_shared_from_this<LMRCommandQueue> {
 public:
  // Batches shorter than this many UTF-16 code units are decoded on the main thread.
  static constexpr std::size_t kBackgroundDecodeThreshold = 4096;
  // A run yields the main thread once it has taken longer than this.
  static constexpr double kMaxExecutionTime = 0.008;
  // Actions that take longer than this many milliseconds log a thread warning.
  static constexpr double kThreadWarningMs = 10.0;

  explicit LMRCommandQueue(const std::shared_ptr<LMRViewController>& viewController);
  virtual ~LMRCommandQueue() = default;

  void dispose();
  // Queues one command batch; executes nothing. Callers call executePending() next.
  void enqueueCommandBatch(std::string batch);
  // Asks script for its queued commands and runs them.
  void fetchCommandsFromJs();
  // Works off queued batches. Main thread only; a nested call returns at once.
  void executePending();
  // Runs a command that arrived on its own (a script message): at once when no batch
  // waits, otherwise behind the waiting batches, so that it overtakes none of them.
  void submit(LMRInvokedUrlCommand command);
  // Runs one command at once; true when an action was found and called (also when it
  // threw: the exception is logged and the command's callback answered with an error).
  bool execute(const LMRInvokedUrlCommand& command);
  // True while executePending is running.
  bool currentlyExecuting() const { return startExecutionTime_ > 0; }
  // Runs `task` once the current run of executePending ends or yields (main thread,
  // during a run only): the command delegate hands over what the run's actions sent.
  void afterRun(std::function<void()> task) { afterRun_.push_back(std::move(task)); }
  // True while batches wait in the queue (being decoded, or left for a later turn).
  bool hasQueuedBatches() const { return !queue_.empty(); }

  // The length of UTF-8 `text` in UTF-16 code units, counted no further than `limit`.
  static std::size_t utf16Length(std::string_view text, std::size_t limit = SIZE_MAX);

 private:
  // One queued batch: not ready while its text is still being decoded; then the
  // decoded command entries. Guarded by its own mutex.
  // A submitted command waits as a holder of its own, already built.
  struct BatchHolder {
    std::mutex mutex;
    bool ready = false;
    std::deque<std::variant<lumora::Value, LMRInvokedUrlCommand>> entries;
  };
  static void fill(BatchHolder& holder, std::optional<lumora::Value> decoded);
  void runPending();
  void answerFailure(const LMRInvokedUrlCommand& command, const std::string& what);

  std::weak_ptr<LMRViewController> viewController_;
  std::deque<std::shared_ptr<BatchHolder>> queue_;  // main thread only
  double startExecutionTime_ = 0;                   // seconds; 0 outside a run
  std::vector<std::function<void()>> afterRun_;     // main thread only
};
