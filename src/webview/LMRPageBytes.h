// Bytes on their way to the page, handed over as they are instead of as base64 text.
//
// The command delegate puts a byte-buffer result's bytes here (through the engine's
// LMRWebViewEngineByteHandOff) and sends the page, in their place, the message
// {"LMRType": "ArrayBuffer", "url": "lmrbytes://localhost/<token>"}; the script
// module fetches that URL once and calls the callback with the ArrayBuffer. The
// token is 128 random bits, good for one fetch. What the page has not fetched is
// dropped when its document goes (a load, a reload, the web content process
// ending), so nothing outlives the page it was meant for.
//
// LMRPageBytesURLSchemeHandler serves "lmrbytes" to the app's own pages, under the
// same rule as "lmrfile" URLs (LMRFilesystemURLSchemeHandler::allows).
//
// A page whose Content-Security-Policy refuses the fetch (connect-src without
// "lmrbytes:") asks for the bytes by message instead ({"LMRBytes": url} to the
// bridge's handler); they go back once, as base64 text in a script
// (scriptAnsweringRequest).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/ByteBuffer.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/WebViewConfiguration.h"
#include "webview/LMRFilesystemURLSchemeHandler.h"

// Fixed text: the scheme the script module fetches byte buffers from (js/lumora.js).
inline constexpr const char* kLMRPageBytesScheme = "lmrbytes";

class LMRPageBytes {
 public:
  // Keeps `bytes` and gives the URL that fetches them, or nothing when no random
  // token could be made.
  std::optional<std::string> hold(std::shared_ptr<const lumora::ByteBuffer> bytes);
  // The bytes of `url`, which no longer holds them; null for an unknown URL.
  std::shared_ptr<const lumora::ByteBuffer> take(const lumora::URL& url);
  // For the message `body` {"LMRBytes": url}: the script that hands the page the
  // bytes of `url` as base64 text (null for an unknown URL), which no longer holds
  // them. Nothing for any other message.
  std::optional<std::string> scriptAnsweringRequest(const lumora::Value& body);
  // Drops everything held (the page is gone).
  void clear();
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const lumora::ByteBuffer>> held_;
};

class LMRPageBytesURLSchemeHandler : public lumora::webkit::URLSchemeHandler {
 public:
  // `appOrigin` and `isAppPage` as for LMRFilesystemURLSchemeHandler.
  LMRPageBytesURLSchemeHandler(std::shared_ptr<LMRPageBytes> bytes, std::string appOrigin,
                               std::function<bool(const lumora::URL&)> isAppPage);

  static void install(lumora::webkit::WebViewConfiguration& configuration, std::shared_ptr<LMRPageBytes> bytes,
                      std::string appOrigin, std::function<bool(const lumora::URL&)> isAppPage);

  void startURLSchemeTask(lumora::webkit::WebView& webView,
                          const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;

 private:
  std::shared_ptr<LMRPageBytes> bytes_;
  std::string appOrigin_;
  LMRFilesystemURLSchemeHandler rule_;  // only its allows()
};
