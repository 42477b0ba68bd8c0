// The operations every web view engine offers (the built-in engine and the
// local-server engine). The view controller owns its engine through this interface.
//
// Engines are created by their own factories with a frame (and optionally a WebKit
// configuration) rather than through this interface; an engine that is also an
// LMRPlugin is registered with the view controller, which runs its pluginInitialize.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/ByteBuffer.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace lumora::ui {
class View;
}

// A request to load: the URL and its time-out in seconds.
struct LMRURLRequest {
  lumora::URL url;
  double timeoutInterval = 60.0;
};

class LMRWebViewEngineProtocol {
 public:
  // Receives the script's result (null when it gave none) and the error text, if any.
  using EvaluationCompletion = std::function<void(lumora::Value result, std::optional<std::string> error)>;

  virtual ~LMRWebViewEngineProtocol() = default;

  virtual void loadRequest(const LMRURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) = 0;
  // Evaluates `script` in the page; `completion` (may be empty) runs on the main thread.
  virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) = 0;
  // The web view's current URL.
  virtual std::optional<lumora::URL> URL() const = 0;
  virtual bool canLoadRequest(const LMRURLRequest& request) const = 0;
  // Lets other code install script message handlers, delegates and preferences
  // (keys "kLMRWebViewEngineScriptMessageHandlers" and the like).
  virtual void updateWithInfo(const std::map<std::string, std::any>& info) = 0;
  // The view the view controller shows.
  virtual std::shared_ptr<lumora::ui::View> engineWebView() const = 0;
};

// An engine whose page can take a result's bytes as they are, without base64 text:
// the command delegate hands the bytes over and sends the page
// {"LMRType": "ArrayBuffer", "url": URL} instead, which the script module fetches
// once and turns into the ArrayBuffer its callback gets.
class LMRWebViewEngineByteHandOff {
 public:
  virtual ~LMRWebViewEngineByteHandOff() = default;
  // Keeps `bytes` for the current page and gives the URL it fetches them from;
  // nothing when the bytes must go as text after all. Main thread.
  virtual std::optional<std::string> URLForBytes(std::shared_ptr<const lumora::ByteBuffer> bytes) = 0;
};
