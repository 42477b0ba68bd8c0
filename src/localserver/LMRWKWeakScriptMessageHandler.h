// Delivers script messages to a handler without keeping it alive: the user content
// controller holds this forwarder strongly, the forwarder holds the handler (the
// engine) weakly, so engine, web view and controller do not keep each other alive.
// Messages that arrive after the handler is gone are dropped.
#pragma once

#include <memory>

#include "platform/webkit/ScriptMessageHandler.h"

class LMRWKWeakScriptMessageHandler : public lumora::webkit::ScriptMessageHandler {
 public:
  explicit LMRWKWeakScriptMessageHandler(std::weak_ptr<lumora::webkit::ScriptMessageHandler> handler)
      : scriptMessageHandler_(std::move(handler)) {}

  std::shared_ptr<lumora::webkit::ScriptMessageHandler> scriptMessageHandler() const {
    return scriptMessageHandler_.lock();
  }

  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) override {
    if (auto handler = scriptMessageHandler_.lock()) handler->didReceiveScriptMessage(controller, message);
  }

 private:
  std::weak_ptr<lumora::webkit::ScriptMessageHandler> scriptMessageHandler_;
};
