/*
 * Carries plugin results and scripts to the page and feeds the page's answers back to the command
 * queue. Scripts gather in one of two lists: runScripts_ for those sent from inside a queue run,
 * and waiting_, guarded by a mutex, for the others. Both lists end in evaluateInOrder, which
 * completes and joins the texts and passes them to evalJsHelper2; a text answer is a command
 * batch, whose commands may send results in turn. The view controller and the queue are held
 * weakly, so work that outlives them is dropped. Callbacks reach the delegate through
 * weak_from_this, so a shared_ptr must own it.
 */
#include "bridge/LMRCommandDelegateImpl.h"

#include <string_view>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

using lumora::Value;

namespace {
constexpr std::size_t kMaxCallbackIdLength = 100;
// Scripts longer than this (large messages) are evaluated alone rather than copied
// into a joined evaluation.
constexpr std::size_t kMaxJoinedScriptLength = 64 * 1024;

// nativeCallbackScript writes the id between single quotes without escaping it, so a quote, a
// backslash or a line break must not get through. The explicit ranges do not depend on the locale
// and refuse every byte of a non-ASCII character.
bool allowedInCallbackId(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}
}  // namespace

// The queue is read once, here. Were it still missing, the weak pointer would stay empty: no
// script would join a run and the page's answers would be dropped.
LMRCommandDelegateImpl::LMRCommandDelegateImpl(const std::shared_ptr<LMRViewController>& viewController)
    : viewController_(viewController), commandQueue_(viewController ? viewController->commandQueue() : nullptr) {}

bool LMRCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->size() > kMaxCallbackIdLength) return false;
  for (unsigned char c : *callbackId) {
    if (!allowedInCallbackId(c)) return false;
  }
  return true;
}

// For status 1, id "Cam12", message "ok" and no keep, the text ends in
// nativeCallback('Cam12',1,"ok",0, 0). The id must have passed isValidCallbackId, since it is
// inserted as it stands.
std::string LMRCommandDelegateImpl::nativeCallbackScript(const LMRPluginResult& result, const std::string& callbackId,
                                                         const std::optional<std::string>& messageJSON) {
  auto message = messageJSON ? messageJSON : result.argumentsAsJSON();
  std::string script;
  // The fixed text takes 55 characters, which leaves 9 of the 64 for the status digits; 6 is the
  // length of "(null)".
  script.reserve(64 + callbackId.size() + (message ? message->size() : 6));
  script += "lumora.require('lumora/exec').nativeCallback('";
  script += callbackId;
  script += "',";
  script += std::to_string(static_cast<unsigned>(result.status()));
  script += ',';
  script += message ? *message : std::string("(null)");
  script += result.keepCallback() ? ",1, 0)" : ",0, 0)";
  return script;
}

void LMRCommandDelegateImpl::sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                                              const std::optional<std::string>& callbackId) {
  // "INVALID" is the id of results nobody waits for.
  if (callbackId && *callbackId == "INVALID") return;
  // An absent id fails here as well, so the lines below may dereference it. "INVALID" is made of
  // allowed letters and would pass, which is why it is caught earlier.
  if (!isValidCallbackId(callbackId)) {
    lumora::logLine("Invalid callback id received by sendPluginResult");
    return;
  }
  if (result && result->bytes()) return evalCallbackWithBytes(result, *callbackId);
  // A named empty result rather than a temporary: GCC 12's thread-sanitizer build reports
  // the temporary's members as maybe uninitialized (with -Werror, an error).
  static const LMRPluginResult kNoResult;
  // A null result is delivered as a default-constructed one, so the script callback still gets its
  // call.
  evalJsHelper({nativeCallbackScript(result ? *result : kNoResult, *callbackId), ScriptKind::Callback});
}

// Falls back to the result's own JSON when the view controller is gone, the engine does not take
// bytes, or it returns no URL for these.
std::string LMRCommandDelegateImpl::bytesCallbackScript(const LMRPluginResult& result, const std::string& callbackId) {
  auto viewController = viewController_.lock();
  auto engine = viewController ? viewController->webViewEngine() : nullptr;
  if (auto* handOff = dynamic_cast<LMRWebViewEngineByteHandOff*>(engine.get())) {
    if (auto url = handOff->URLForBytes(result.bytes())) {
      Value message{{"LMRType", "ArrayBuffer"}, {"url", *url}};
      return nativeCallbackScript(result, callbackId, lumora::toJson(message));
    }
  }
  return nativeCallbackScript(result, callbackId);
}

void LMRCommandDelegateImpl::evalCallbackWithBytes(std::shared_ptr<const LMRPluginResult> result,
                                                   const std::string& callbackId) {
  // The empty text holds the result's place in the list, and the shared pointer keeps the bytes
  // alive until evaluateInOrder writes the call.
  WaitingScript script{std::string(), ScriptKind::Callback, std::move(result), callbackId};
  if (inQueueRun()) return addToRun(std::move(script));
  wait(std::move(script));
}

void LMRCommandDelegateImpl::evalJs(const std::string& js) { evalJs(js, true); }

void LMRCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
  WaitingScript script{js, ScriptKind::Eval};
  // At once only on the main thread: from any other, the web view is reached at the
  // main thread's next turn, like a scheduled script.
  if (scheduledOnRunLoop || !lumora::dispatch::isMainThread()) return evalJsHelper(std::move(script));
  evaluateRunScripts();  // what the run sent before this goes first
  // Scripts in waiting_ are not flushed here, so this one can reach the page before scripts that
  // were sent earlier and wait for the next turn.
  evalJsHelper2(aloneText(script));
}

// The thread is tested before the queue is asked, because this is called from any thread while the
// queue's run state belongs to the main one. With responses delayed the answer is no even during a
// run, which sends scripts through wait().
bool LMRCommandDelegateImpl::inQueueRun() {
  if (delayResponses_ || !lumora::dispatch::isMainThread()) return false;
  auto queue = commandQueue_.lock();
  return queue && queue->currentlyExecuting();
}

void LMRCommandDelegateImpl::addToRun(WaitingScript script) {
  // The first script of a run asks to be told when the run ends; the others join it.
  if (runScripts_.empty()) {
    if (auto queue = commandQueue_.lock()) {
      std::weak_ptr<LMRCommandDelegateImpl> weak = weak_from_this();
      queue->afterRun([weak] {
        if (auto self = weak.lock()) self->evaluateRunScripts();
      });
    }
  }
  runScripts_.push_back(std::move(script));
}

void LMRCommandDelegateImpl::evaluateRunScripts() {
  // The list can be empty when an evaluation at once came in mid-run: A registers a task, the
  // immediate script flushes A, then C registers a second task. At the end the first task
  // evaluates C and the second finds nothing.
  if (runScripts_.empty()) return;
  std::vector<WaitingScript> scripts;
  // Emptied before evaluating, since an engine that answers before it returns can start another
  // run, which adds to runScripts_ again.
  scripts.swap(runScripts_);
  evaluateInOrder(std::move(scripts));
}

void LMRCommandDelegateImpl::evalJsHelper(WaitingScript script) {
  if (inQueueRun()) return addToRun(std::move(script));
  wait(std::move(script));
}

// May be called from any thread. A non-empty waiting_ means that a turn has already been asked
// for: of three scripts sent before that turn, the first schedules it and evaluateWaiting takes
// all three.
void LMRCommandDelegateImpl::wait(WaitingScript script) {
  bool first;
  {
    std::lock_guard lock(waitingMutex_);
    first = waiting_.empty();
    waiting_.push_back(std::move(script));
  }
  // Whoever finds the list empty asks for the turn; the others join it.
  if (!first) return;
  std::weak_ptr<LMRCommandDelegateImpl> weak = weak_from_this();
  lumora::dispatch::mainAsync([weak] {
    if (auto self = weak.lock()) self->evaluateWaiting();
  });
}

namespace {
// Fixed text: the bridge's evalJs wrapper, which script modules and logs know.
constexpr std::string_view kEvalOpen = "try{lumora.require('lumora/exec').nativeEvalAndFetch(function(){";
constexpr std::string_view kEvalClose = "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
// In a joined evaluation every part is an expression in a try of its own, so that one
// that throws costs the others nothing; a part that throws answers undefined, which is
// not a batch. An evalJs part logs its exception as it does alone (and a console that
// throws is kept from the parts after it).
constexpr std::string_view kCallbackPartOpen = "(function(){try{return ";
constexpr std::string_view kCallbackPartClose = "}catch(e){}})()";
constexpr std::string_view kEvalPartOpen =
    "(function(){try{return lumora.require('lumora/exec').nativeEvalAndFetch(function(){";
constexpr std::string_view kEvalPartClose =
    "})}catch(e){try{console.log('exception nativeEvalAndFetch : '+e)}catch(f){}}})()";
}  // namespace

// Gives the text for an evaluation of its own: a callback call goes out unchanged, while an evalJs
// script is wrapped so that nativeEvalAndFetch can answer with a command batch.
std::string LMRCommandDelegateImpl::aloneText(const WaitingScript& script) {
  if (script.kind == ScriptKind::Callback) return script.text;
  std::string text;
  text.reserve(kEvalOpen.size() + script.text.size() + kEvalClose.size());
  text += kEvalOpen;
  text += script.text;
  text += kEvalClose;
  return text;
}

// A callback X followed by an evalJs script Y gives an array of two self-calling functions, so the
// answer at index 0 belongs to X and the one at index 1 to Y.
std::string LMRCommandDelegateImpl::joinedScript(std::vector<WaitingScript>::const_iterator begin,
                                                 std::vector<WaitingScript>::const_iterator end) {
  std::size_t size = 2;
  // Counts the longer evalJs wrapping for both kinds, plus a comma each; the 2 is for the
  // brackets. The sum may be too large, but the text does not outgrow the reservation.
  for (auto it = begin; it != end; ++it) size += it->text.size() + kEvalPartOpen.size() + kEvalPartClose.size() + 1;
  std::string joined;
  joined.reserve(size);
  joined += '[';
  for (auto it = begin; it != end; ++it) {
    if (it != begin) joined += ',';
    bool callback = it->kind == ScriptKind::Callback;
    joined += callback ? kCallbackPartOpen : kEvalPartOpen;
    joined += it->text;
    joined += callback ? kCallbackPartClose : kEvalPartClose;
  }
  joined += ']';
  return joined;
}

void LMRCommandDelegateImpl::evaluateWaiting() {
  std::vector<WaitingScript> scripts;
  {
    // Locked for the swap alone: evaluating can lead back to wait(), which takes this same
    // non-recursive mutex and would deadlock.
    std::lock_guard lock(waitingMutex_);
    scripts.swap(waiting_);
  }
  evaluateInOrder(std::move(scripts));
}

// Works in two passes. The first writes the calls of byte results, because the second needs the
// final text lengths. The second cuts the list into stretches: with texts of 1, 2, 100 and 3 KiB,
// the first two are joined, and the 100 and the 3 go alone, which makes three evaluations in the
// order sent.
void LMRCommandDelegateImpl::evaluateInOrder(std::vector<WaitingScript> scripts) {
  for (auto& script : scripts) {
    if (!script.bytesResult) continue;
    script.text = bytesCallbackScript(*script.bytesResult, script.callbackId);
    script.bytesResult.reset();
  }
  auto joinable = [](const WaitingScript& script) { return script.text.size() <= kMaxJoinedScriptLength; };
  for (std::size_t i = 0; i < scripts.size();) {
    // Starting one past i makes an oversized script a stretch of its own and guarantees that the
    // loop advances.
    std::size_t end = i + 1;
    if (joinable(scripts[i])) {
      while (end < scripts.size() && joinable(scripts[end])) ++end;
    }
    if (end - i == 1) {
      evalJsHelper2(aloneText(scripts[i]));
    } else {
      auto parts = std::make_shared<std::vector<std::string>>();
      parts->reserve(end - i);
      // Copies of the single texts, kept for the case that the joined one does not parse.
      for (std::size_t k = i; k < end; ++k) parts->push_back(aloneText(scripts[k]));
      evalJsHelper2(joinedScript(scripts.begin() + static_cast<std::ptrdiff_t>(i),
                                 scripts.begin() + static_cast<std::ptrdiff_t>(end)),
                    std::move(parts));
    }
    i = end;
  }
}

// Belongs on the main thread, as it reaches the web view and its answers touch the queue. Without
// a view controller or an engine the script is dropped silently.
void LMRCommandDelegateImpl::evalJsHelper2(const std::string& js, std::shared_ptr<std::vector<std::string>> parts) {
  auto viewController = viewController_.lock();
  auto engine = viewController ? viewController->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<LMRCommandQueue> weakQueue = commandQueue_;
  std::weak_ptr<LMRCommandDelegateImpl> weakSelf = weak_from_this();
  engine->evaluateJavaScript(js, [weakQueue, weakSelf, parts = std::move(parts)](Value result,
                                                                                std::optional<std::string> error) {
    // Every part runs in a try of its own, so a joined evaluation fails only when it
    // does not parse, and then nothing of it ran: a plugin's script that is not
    // JavaScript must not cost the others their turn.
    if (parts && error && error->find("SyntaxError") != std::string::npos) {
      lumora::logf("A joined evaluation did not parse ({}); its {} scripts are evaluated one by one", *error,
                   parts->size());
      if (auto self = weakSelf.lock()) {
        // Sent without `parts`, so a script that fails to parse again is not retried a second
        // time.
        for (const auto& part : *parts) self->evalJsHelper2(part);
      }
      return;
    }
    auto queue = weakQueue.lock();
    if (!queue) return;
    if (result.is_string()) {
      queue->enqueueCommandBatch(std::move(result.get_ref<std::string&>()));
    } else if (parts && result.is_array()) {
      // All batches are enqueued before the one executePending below, which keeps their commands
      // in the order of the scripts. Answers that are not text, such as that of a part that threw,
      // are skipped.
      for (auto& answer : result) {
        if (answer.is_string()) queue->enqueueCommandBatch(std::move(answer.get_ref<std::string&>()));
      }
    } else {
      return;
    }
    // When the answer arrives during a run this returns at once, and the run under way picks up
    // the new batches.
    queue->executePending();
  });
}

// The flag makes inQueueRun answer no, so results of these commands go to waiting_ rather than
// runScripts_. It also covers the tasks executePending runs after the queue, and the destructor
// clears it even if something throws.
void LMRCommandDelegateImpl::flushCommandQueueWithDelayedJs() {
  auto queue = commandQueue_.lock();
  if (!queue) return;
  delayResponses_ = true;
  struct Restore {
    std::atomic<bool>& flag;
    ~Restore() { flag = false; }
  } restore{delayResponses_};
  queue->executePending();
}

void LMRCommandDelegateImpl::runInBackground(std::function<void()> work) {
  lumora::dispatch::globalAsync(std::move(work));
}

// Splits at the last slash: "css/app.css" becomes file "app.css" in folder "www/css", and
// "app.css" or "/app.css" is looked for in "www" itself. The view controller may name another
// folder than "www".
std::optional<std::string> LMRCommandDelegateImpl::pathForResource(const std::string& path) {
  auto bundle = lumora::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  auto viewController = viewController_.lock();
  std::string folder = viewController ? viewController->wwwFolderName() : std::string("www");
  auto slash = path.rfind('/');
  std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string subFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!subFolder.empty()) folder += "/" + subFolder;
  return bundle->pathForResource(fileName, "", folder);
}

std::shared_ptr<LMRPlugin> LMRCommandDelegateImpl::getCommandInstance(const std::string& pluginName) {
  auto viewController = viewController_.lock();
  return viewController ? viewController->getCommandInstance(pluginName) : nullptr;
}

LMRSettingsSnapshot LMRCommandDelegateImpl::settings() const {
  auto viewController = viewController_.lock();
  return viewController ? viewController->settings() : LMRSettingsSnapshot();
}

void LMRCommandDelegateImpl::setSetting(std::string_view key, Value value) {
  if (auto viewController = viewController_.lock()) viewController->setSetting(key, std::move(value));
}

// Returns a copy taken under the lock, so the caller runs it without holding the mutex, and a
// later setUrlTransformer does not affect it.
LMRCommandDelegate::UrlTransformer LMRCommandDelegateImpl::urlTransformer() const {
  std::lock_guard lock(transformerMutex_);
  return urlTransformer_;
}

void LMRCommandDelegateImpl::setUrlTransformer(UrlTransformer transformer) {
  std::lock_guard lock(transformerMutex_);
  urlTransformer_ = std::move(transformer);
}
