// The command delegate of a view controller: turns plugin results into calls of the
// script module's native-callback function and evaluates script on the main thread:
// what plugin actions run by the command queue send is handed over when that run of
// the queue ends (or yields), everything else at the next turn of the main loop.
// What is handed over together reaches script in one evaluation (an array of
// native-callback and nativeEvalAndFetch calls, each in a try of its own), in the
// order sent, so a burst costs one trip to the web content process instead of one
// each.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/LMRCommandDelegate.h"

class LMRViewController;
class LMRCommandQueue;

class LMRCommandDelegateImpl : public LMRCommandDelegate,
                               public std::enable_shared_from_this<LMRCommandDelegateImpl> {
 public:
  // Takes the command queue from the view controller, which must already have one.
  explicit LMRCommandDelegateImpl(const std::shared_ptr<LMRViewController>& viewController);

  std::optional<std::string> pathForResource(const std::string& path) override;
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string& pluginName) override;
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& js) override;
  void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
  void runInBackground(std::function<void()> work) override;
  LMRSettingsSnapshot settings() const override;
  void setSetting(std::string_view key, lumora::Value value) override;
  UrlTransformer urlTransformer() const override;
  void setUrlTransformer(UrlTransformer transformer) override;

  // Runs the command queue's pending commands while deferring every script
  // evaluation to a later turn of the main loop.
  void flushCommandQueueWithDelayedJs();

  // Whether results may be sent to `callbackId`: at most 100 characters, each a
  // letter, digit, ".", "_" or "-". An empty id is valid; an absent one is not.
  static bool isValidCallbackId(const std::optional<std::string>& callbackId);
  // The script text that delivers `result` to `callbackId`:
  // lumora.require('lumora/exec').nativeCallback('<id>',<status>,<message JSON>,<keep>, 0)
  // with "(null)" for a message that cannot be written as JSON. `messageJSON`, when
  // given, is written instead of the result's own.
  static std::string nativeCallbackScript(const LMRPluginResult& result, const std::string& callbackId,
                                          const std::optional<std::string>& messageJSON = std::nullopt);

 protected:
  // What waits for a turn of the main loop: a native-callback call, or a script given
  // to evalJs (run through nativeEvalAndFetch). Both are expressions whose value may be
  // a command batch, so any run of them can be joined into one evaluation.
  enum class ScriptKind { Callback, Eval };
  struct WaitingScript {
    std::string text;  // the call, or the script as the plugin gave it
    ScriptKind kind = ScriptKind::Callback;
    // A byte-buffer result whose call is written when it is evaluated.
    std::shared_ptr<const LMRPluginResult> bytesResult = nullptr;
    std::string callbackId = {};
  };

  // Called on the main thread from inside a queue run (and responses not being
  // delayed): evaluated with the rest of the run's when the run ends or yields;
  // otherwise at the next turn of the main loop.
  void evalJsHelper(WaitingScript script);
  // Whether a script sent now belongs to the current queue run.
  bool inQueueRun();
  void addToRun(WaitingScript script);
  // Evaluates what the queue run sent, in order (the queue calls it when the run
  // ends or yields; an evaluation at once calls it first).
  void evaluateRunScripts();
  // Evaluates `scripts` in order, joining each stretch of joinable ones.
  void evaluateInOrder(std::vector<WaitingScript> scripts);
  // A byte-buffer result for `callbackId`: its script is written on the main thread,
  // when it is evaluated, in the order of everything else sent.
  void evalCallbackWithBytes(std::shared_ptr<const LMRPluginResult> result, const std::string& callbackId);
  // The script of a byte-buffer result: its bytes handed to the engine when the
  // engine takes them (LMRWebViewEngineByteHandOff), as base64 text otherwise.
  std::string bytesCallbackScript(const LMRPluginResult& result, const std::string& callbackId);
  // Evaluates `js`, feeding a text answer to the command queue. `parts`, when given,
  // are the scripts that `js` joins (each as it is evaluated alone): `js` answers an
  // array of their answers, each fed to the queue; should it not parse at all (a part
  // that is not a script), the parts are evaluated alone instead.
  void evalJsHelper2(const std::string& js, std::shared_ptr<std::vector<std::string>> parts = nullptr);
  // Evaluates what waits for this turn, in order.
  void evaluateWaiting();

  void wait(WaitingScript script);
  // The script evaluated alone: the call, or the wrapped evalJs script.
  static std::string aloneText(const WaitingScript& script);
  // One evaluation of the scripts in [begin, end): an array of their answers.
  static std::string joinedScript(std::vector<WaitingScript>::const_iterator begin,
                                  std::vector<WaitingScript>::const_iterator end);

  std::weak_ptr<LMRViewController> viewController_;
  std::weak_ptr<LMRCommandQueue> commandQueue_;
  std::atomic<bool> delayResponses_{false};  // set on the main thread, read from any
  mutable std::mutex transformerMutex_;
  UrlTransformer urlTransformer_;
  std::mutex waitingMutex_;
  std::vector<WaitingScript> waiting_;  // scripts for the next turn of the main loop
  std::vector<WaitingScript> runScripts_;  // scripts of the current queue run (main thread only)
};
