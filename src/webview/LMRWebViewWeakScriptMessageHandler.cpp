/*
 * Turns the weak reference into a strong one for each message, so the real handler cannot die
 * during its own call.
 */
#include "webview/LMRWebViewWeakScriptMessageHandler.h"

void LMRWebViewWeakScriptMessageHandler::didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                                                                 const lumora::webkit::ScriptMessage& message) {
  if (auto handler = scriptMessageHandler_.lock()) handler->didReceiveScriptMessage(controller, message);
}
