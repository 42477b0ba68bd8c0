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
// Callback scripts longer than this (large messages) are evaluated alone rather than
// copied into a joined evaluation.
constexpr std::size_t kMaxJoinedScriptLength = 64 * 1024;

bool allowedInCallbackId(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}
}  // namespace

LMRCommandDelegateImpl::LMRCommandDelegateImpl(const std::shared_ptr<LMRViewController>& viewController)
    : viewController_(viewController), commandQueue_(viewController ? viewController->commandQueue() : nullptr) {}

bool LMRCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->size() > kMaxCallbackIdLength) return false;
  for (unsigned char c : *callbackId) {
    if (!allowedInCallbackId(c)) return false;
  }
  return true;
}

std::string LMRCommandDelegateImpl::nativeCallbackScript(const LMRPluginResult& result, const std::string& callbackId,
                                                         const std::optional<std::string>& messageJSON) {
  auto message = messageJSON ? messageJSON : result.argumentsAsJSON();
  std::string script;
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
  if (!isValidCallbackId(callbackId)) {
    lumora::logLine("Invalid callback id received by sendPluginResult");
    return;
  }
  if (result && result->bytes()) return evalCallbackWithBytes(result, *callbackId);
  // A named empty result rather than a temporary: GCC 12's thread-sanitizer build reports
  // the temporary's members as maybe uninitialized (with -Werror, an error).
  static const LMRPluginResult kNoResult;
  evalJsHelper(nativeCallbackScript(result ? *result : kNoResult, *callbackId), true);
}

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
  if (!delayResponses_ && lumora::dispatch::isMainThread()) {
    auto queue = commandQueue_.lock();
    if (queue && queue->currentlyExecuting()) {
      evalJsHelper2(bytesCallbackScript(*result, callbackId));
      return;
    }
  }
  wait({std::string(), true, std::move(result), callbackId});
}

void LMRCommandDelegateImpl::evalJs(const std::string& js) { evalJs(js, true); }

void LMRCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
  std::string wrapped = "try{lumora.require('lumora/exec').nativeEvalAndFetch(function(){" + js +
                        "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
  // At once only on the main thread: from any other, the web view is reached at the
  // main thread's next turn, like a scheduled script.
  if (scheduledOnRunLoop || !lumora::dispatch::isMainThread()) evalJsHelper(std::move(wrapped));
  else evalJsHelper2(wrapped);
}

void LMRCommandDelegateImpl::evalJsHelper(std::string js, bool isCallback) {
  if (!delayResponses_ && lumora::dispatch::isMainThread()) {
    auto queue = commandQueue_.lock();
    if (queue && queue->currentlyExecuting()) {
      evalJsHelper2(js);
      return;
    }
  }
  wait({std::move(js), isCallback});
}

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

std::string LMRCommandDelegateImpl::joinedScript(std::vector<WaitingScript>::const_iterator begin,
                                                 std::vector<WaitingScript>::const_iterator end) {
  // Each call in a try of its own, so that one that throws does not cost the others
  // their answer; it answers undefined, which is not a batch.
  static constexpr std::string_view kOpen = "(function(){try{return ", kClose = "}catch(e){}})()";
  std::string joined = "[";
  for (auto it = begin; it != end; ++it) {
    if (it != begin) joined += ',';
    joined += kOpen;
    joined += it->text;
    joined += kClose;
  }
  joined += ']';
  return joined;
}

void LMRCommandDelegateImpl::evaluateWaiting() {
  std::vector<WaitingScript> scripts;
  {
    std::lock_guard lock(waitingMutex_);
    scripts.swap(waiting_);
  }
  for (auto& script : scripts) {
    if (!script.bytesResult) continue;
    script.text = bytesCallbackScript(*script.bytesResult, script.callbackId);
    script.bytesResult.reset();
  }
  auto joinable = [](const WaitingScript& script) {
    return script.isCallback && script.text.size() <= kMaxJoinedScriptLength;
  };
  for (std::size_t i = 0; i < scripts.size();) {
    std::size_t end = i + 1;
    if (joinable(scripts[i])) {
      while (end < scripts.size() && joinable(scripts[end])) ++end;
    }
    if (end - i == 1) {
      evalJsHelper2(scripts[i].text);
    } else {
      evalJsHelper2(joinedScript(scripts.begin() + static_cast<std::ptrdiff_t>(i),
                                 scripts.begin() + static_cast<std::ptrdiff_t>(end)),
                    true);
    }
    i = end;
  }
}

void LMRCommandDelegateImpl::evalJsHelper2(const std::string& js, bool joined) {
  auto viewController = viewController_.lock();
  auto engine = viewController ? viewController->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<LMRCommandQueue> weakQueue = commandQueue_;
  engine->evaluateJavaScript(js, [weakQueue, joined](Value result, std::optional<std::string>) {
    auto queue = weakQueue.lock();
    if (!queue) return;
    if (result.is_string()) {
      queue->enqueueCommandBatch(std::move(result.get_ref<std::string&>()));
    } else if (joined && result.is_array()) {
      for (auto& answer : result) {
        if (answer.is_string()) queue->enqueueCommandBatch(std::move(answer.get_ref<std::string&>()));
      }
    } else {
      return;
    }
    queue->executePending();
  });
}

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

LMRCommandDelegate::UrlTransformer LMRCommandDelegateImpl::urlTransformer() const {
  std::lock_guard lock(transformerMutex_);
  return urlTransformer_;
}

void LMRCommandDelegateImpl::setUrlTransformer(UrlTransformer transformer) {
  std::lock_guard lock(transformerMutex_);
  urlTransformer_ = std::move(transformer);
}
