/*
 * Takes batches of plugin commands as JSON text and runs them in order of arrival. Each batch gets
 * a holder in queue_ before it is decoded; large ones are decoded in the background, and a run
 * stops at a holder that is not ready, so later batches cannot overtake it. Enqueuing a small
 * batch does not run it: the caller follows up with executePending. The queue itself has no lock,
 * as the background decoder touches just its own holder. startExecutionTime_ is both the mark of a
 * run under way and the start for its time limit.
 */
#include "bridge/LMRCommandQueue.h"

#include <chrono>
#include <exception>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRJSON.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRPluginResult.h"
#include "bridge/LMRViewController.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

using lumora::Value;

namespace {

// A steady clock, so a change of the system time cannot stretch or cut the time limit of a run.
double secondsNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LMRCommandQueue::LMRCommandQueue(const std::shared_ptr<LMRViewController>& viewController)
    : viewController_(viewController) {}

// Commands still queued afterwards find no plugin: they are logged and dropped.
void LMRCommandQueue::dispose() { viewController_.reset(); }

// Skips continuation bytes and counts the lead bytes: "aé😀" has 7 bytes and 1 + 1 + 2 = 4 units.
// Counting ends once the limit is reached, so the result can be limit + 1 when a pair crosses it.
std::size_t LMRCommandQueue::utf16Length(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // four-byte sequences are surrogate pairs
    if (units >= limit) return units;
  }
  return units;
}

// The entries are built before the lock is taken, which is then held just for the move. Text that
// did not decode to an array leaves a ready but empty holder, which runPending removes.
void LMRCommandQueue::fill(BatchHolder& holder, std::optional<Value> decoded) {
  std::deque<std::variant<Value, LMRInvokedUrlCommand>> entries;
  if (decoded && decoded->is_array()) {
    for (auto& entry : decoded->get_ref<Value::array_t&>()) entries.push_back(std::move(entry));
  }
  std::lock_guard lock(holder.mutex);
  holder.entries = std::move(entries);
  holder.ready = true;
}

void LMRCommandQueue::enqueueCommandBatch(std::string batch) {
  if (batch.empty()) return;
  auto holder = std::make_shared<BatchHolder>();
  queue_.push_back(holder);
  // UTF-8 text has at least as many bytes as UTF-16 units, so a batch short in bytes needs no
  // count.
  if (batch.size() < kBackgroundDecodeThreshold ||
      utf16Length(batch, kBackgroundDecodeThreshold) < kBackgroundDecodeThreshold) {
    fill(*holder, lmr_JSONObject(batch));
    return;
  }
  std::weak_ptr<LMRCommandQueue> weak = weak_from_this();
  // The task shares ownership of the holder, so decoding can finish even if the queue is gone by
  // then.
  lumora::dispatch::globalAsync([holder, weak, text = std::move(batch)] {
    fill(*holder, lmr_JSONObject(text));
    lumora::dispatch::mainAsync([weak] {
      if (auto queue = weak.lock()) queue->executePending();
    });
  });
}

// Runs the command at once when nothing is queued; otherwise it lines up behind the earlier
// batches.
void LMRCommandQueue::submit(LMRInvokedUrlCommand command) {
  if (queue_.empty()) {
    execute(command);
    return;
  }
  auto holder = std::make_shared<BatchHolder>();
  holder->entries.emplace_back(std::move(command));
  holder->ready = true;
  queue_.push_back(std::move(holder));
  executePending();  // returns at once when a run is under way or a batch is still being decoded
}

void LMRCommandQueue::fetchCommandsFromJs() {
  auto viewController = viewController_.lock();
  auto engine = viewController ? viewController->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<LMRCommandQueue> weak = weak_from_this();
  engine->evaluateJavaScript("lumora.require('lumora/exec').nativeFetchMessages()",
                             [weak](Value result, std::optional<std::string> error) {
                               auto queue = weak.lock();
                               if (!queue || error || !result.is_string()) return;
                               queue->enqueueCommandBatch(std::move(result.get_ref<std::string&>()));
                               queue->executePending();
                             });
}

void LMRCommandQueue::executePending() {
  // An action can lead back here, for example through submit. The outer loop goes on until the
  // queue is empty, so nothing is lost by returning.
  if (startExecutionTime_ > 0) return;  // a run is already under way further up the stack
  auto keepAlive = weak_from_this().lock();  // an action may drop the last owner
  startExecutionTime_ = secondsNow();
  {
    // Clears the mark even if the run throws; left set, it would make every later call return at
    // once.
    struct ResetOnExit {
      double& start;
      ~ResetOnExit() { start = 0; }
    } reset{startExecutionTime_};
    runPending();
  }
  // Outside the run: what these tasks hand over may come back at once (an engine that
  // answers before it returns) and start a run of its own.
  while (!afterRun_.empty()) {
    // Taken out before running, because a task may start a new run that registers tasks of its
    // own; the outer loop then handles those.
    auto tasks = std::move(afterRun_);
    afterRun_.clear();
    for (auto& task : tasks) task();
  }
}

void LMRCommandQueue::runPending() {
  while (!queue_.empty()) {
    // Own reference, because the holder leaves the queue below while the inner loop still reads
    // its entries.
    std::shared_ptr<BatchHolder> holder = queue_.front();
    {
      std::lock_guard lock(holder->mutex);
      if (!holder->ready) return;  // still being decoded; the decoder runs us again
    }
    // A ready holder is no longer touched by its decoder.
    if (holder->entries.empty()) {
      queue_.pop_front();  // nothing decoded (malformed text, not an array, or empty)
      continue;
    }
    while (!holder->entries.empty()) {
      auto entry = std::move(holder->entries.front());
      holder->entries.pop_front();
      // Removed before its last command runs, so that submit called from that command sees an
      // empty queue if nothing else waits. Of two commands, the first still runs with the holder
      // in place.
      if (holder->entries.empty()) queue_.pop_front();
      if (auto* submitted = std::get_if<LMRInvokedUrlCommand>(&entry)) {
        execute(*submitted);
      } else {
        auto command = LMRInvokedUrlCommand::commandFromJson(std::move(std::get<Value>(entry)));
        if (command) execute(*command);
      }
      // Tested after a command, so each turn makes progress and a slow action is not cut short.
      // Returning also lets executePending run the after-run tasks before the remaining commands
      // get their turn.
      if (!queue_.empty() && secondsNow() - startExecutionTime_ > kMaxExecutionTime) {
        std::weak_ptr<LMRCommandQueue> weak = weak_from_this();
        lumora::dispatch::mainAfter(0, [weak] {
          if (auto queue = weak.lock()) queue->executePending();
        });
        return;
      }
    }
  }
}

// The result says whether an action was found and called, so it is true for one that threw as
// well. The local shared pointer keeps the plugin alive while its action runs.
bool LMRCommandQueue::execute(const LMRInvokedUrlCommand& command) {
  if (command.className().empty() || command.methodName().empty()) {
    lumora::logLine("ERROR: Classname and/or methodName not found for command.");
    return false;
  }
  std::shared_ptr<LMRPlugin> plugin;
  if (auto viewController = viewController_.lock()) {
    if (auto delegate = viewController->commandDelegate()) plugin = delegate->getCommandInstance(command.className());
  }
  if (!plugin) {
    lumora::logf("ERROR: Plugin '{}' not found, or is not a LMRPlugin. Check your plugin mapping in config.xml.",
                 command.className());
    return false;
  }
  auto started = std::chrono::steady_clock::now();
  bool called = false;
  if (const LMRAction* action = plugin->actionNamed(command.methodName())) {
    called = true;
    // An action runs below a C callback of the web view: nothing may escape it.
    try {
      (*action)(*plugin, command);
    } catch (const std::exception& error) {
      answerFailure(command, error.what());
    } catch (...) {
      answerFailure(command, "unknown exception");
    }
  } else {
    lumora::logf("ERROR: Method '{}:' not defined in Plugin '{}'", command.methodName(), command.className());
  }
  double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (elapsedMs > kThreadWarningMs) {
    lumora::logf("THREAD WARNING: ['{}'] took '{:f}' ms. Plugin should use a background thread.",
                 command.className(), elapsedMs);
  }
  return called;
}

// Turns an exception into an error result, so that the script's callback hears of the failure; a
// command without a callback id is just logged.
void LMRCommandQueue::answerFailure(const LMRInvokedUrlCommand& command, const std::string& what) {
  lumora::logf("ERROR: Action '{}:' of Plugin '{}' failed with an exception: {}", command.methodName(),
               command.className(), what);
  if (!command.callbackId()) return;
  auto viewController = viewController_.lock();
  auto delegate = viewController ? viewController->commandDelegate() : nullptr;
  if (delegate) delegate->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusError, what), command.callbackId());
}
