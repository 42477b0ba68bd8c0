// Stands between WebKit and a script message handler: WebKit keeps its message
// handlers strongly, this forwarder keeps the real handler weakly, so a web view's
// configuration never keeps the engine alive.
#pragma once

#include <memory>

#include "platform/webkit/ScriptMessageHandler.h"

class LMRWebViewWeakScriptMessageHandler : public lumora::webkit::ScriptMessageHandler {
 public:
  explicit LMRWebViewWeakScriptMessageHandler(std::weak_ptr<lumora::webkit::ScriptMessageHandler> handler)
      : scriptMessageHandler_(std::move(handler)) {}
  static std::shared_ptr<LMRWebViewWeakScriptMessageHandler> initWithScriptMessageHandler(
      const std::shared_ptr<lumora::webkit::ScriptMessageHandler>& handler) {
    return std::make_shared<LMRWebViewWeakScriptMessageHandler>(handler);
  }

  std::shared_ptr<lumora::webkit::ScriptMessageHandler> scriptMessageHandler() const {
    return scriptMessageHandler_.lock();
  }

  // Passes the message on while the real handler lives; drops it afterwards.
  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) override;

 private:
  std::weak_ptr<lumora::webkit::ScriptMessageHandler> scriptMessageHandler_;
};
