/*
 * Lends native byte buffers to the page under random URLs, each good for one read. hold stores a
 * buffer and returns its URL; the page gets the content either through a script that answers its
 * message or by fetching the URL through the scheme handler. Both ways end in take, which removes
 * the entry, so the first to ask gets the bytes and a later one finds nothing. A mutex guards the
 * map in each method that touches it.
 */
#include "webview/LMRPageBytes.h"

#include <glib.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/webkit/URLSchemeTask.h"
#include "platform/webkit/WebView.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr const char* kHost = "localhost";

// Accepts only the form hold builds: with the right scheme and host, the path "/ab12" gives the
// token "ab12", while "/" alone gives none.
std::optional<std::string> tokenOf(const lumora::URL& url) {
  if (url.scheme() != kLMRPageBytesScheme || url.host().value_or("") != kHost) return std::nullopt;
  std::string path = url.path();
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  return path.substr(1);
}

}  // namespace

std::optional<std::string> LMRPageBytes::hold(std::shared_ptr<const lumora::ByteBuffer> bytes) {
  std::uint8_t random[16];
  // If the random source fails there is no URL at all, rather than one with a predictable token.
  if (!bytes || !lumora::secureRandomBytes(random, sizeof random)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : random) {
    // High half first: the byte 0xa7 adds "a7", so 16 bytes make a token of 32 characters.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  {
    std::lock_guard lock(mutex_);
    held_[token] = std::move(bytes);
  }
  return std::string(kLMRPageBytesScheme) + "://" + kHost + "/" + token;
}

std::shared_ptr<const lumora::ByteBuffer> LMRPageBytes::take(const lumora::URL& url) {
  auto token = tokenOf(url);
  if (!token) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = held_.find(*token);
  if (it == held_.end()) return nullptr;
  // Found, moved out and erased under one lock, so two callers with the same URL can't both
  // receive the buffer.
  auto bytes = std::move(it->second);
  held_.erase(it);
  return bytes;
}

// Answers a message of the form {"LMRBytes": url}. Any other body gives nullopt, which tells the
// caller that it wasn't such a request; a URL that is malformed, unknown or already used still
// gets a script, with null in place of the bytes.
std::optional<std::string> LMRPageBytes::scriptAnsweringRequest(const lumora::Value& body) {
  if (!body.is_object()) return std::nullopt;
  auto request = body.find("LMRBytes");
  if (request == body.end() || !request->is_string()) return std::nullopt;
  const auto& text = request->get_ref<const std::string&>();
  auto url = lumora::URL::parse(text);
  auto bytes = url ? take(*url) : nullptr;
  // The URL goes back as a string literal, whatever the page put in it.
  std::string call = "lumora.require('lumora/exec').nativeBytes(" +
                     lumora::Value(text).dump(-1, ' ', false, lumora::Value::error_handler_t::replace) + ",";
  if (!bytes) return call + "null)";
  // Encoded straight into the script (64 MB are 85 MB of text); the three bytes more
  // than the content leave room for the closing `")` without moving the text.
  lumora::Base64Encoder encoder(call + '"', bytes->size() + 3);
  encoder.append(bytes->data(), bytes->size());
  return encoder.finish() + "\")";
}

void LMRPageBytes::clear() {
  // Declared before the lock, so it is destroyed after the mutex is released and freeing large
  // buffers doesn't hold up other threads.
  std::map<std::string, std::shared_ptr<const lumora::ByteBuffer>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(held_);
}

std::size_t LMRPageBytes::count() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// appOrigin_ copies the parameter that rule_ then moves from. Members are initialised in the order
// of their declaration, so appOrigin_ has to stay declared ahead of rule_.
LMRPageBytesURLSchemeHandler::LMRPageBytesURLSchemeHandler(std::shared_ptr<LMRPageBytes> bytes, std::string appOrigin,
                                                           std::function<bool(const lumora::URL&)> isAppPage)
    : bytes_(std::move(bytes)), appOrigin_(appOrigin), rule_(std::move(appOrigin), std::move(isAppPage)) {
  // Browsers compare Access-Control-Allow-Origin exactly with the page's origin, which they write
  // with scheme and host in lower case.
  for (auto& c : appOrigin_) c = g_ascii_tolower(c);
}

void LMRPageBytesURLSchemeHandler::install(lumora::webkit::WebViewConfiguration& configuration,
                                           std::shared_ptr<LMRPageBytes> bytes, std::string appOrigin,
                                           std::function<bool(const lumora::URL&)> isAppPage) {
  configuration.setURLSchemeHandler(
      std::make_shared<LMRPageBytesURLSchemeHandler>(std::move(bytes), std::move(appOrigin), std::move(isAppPage)),
      kLMRPageBytesScheme);
}

void LMRPageBytesURLSchemeHandler::startURLSchemeTask(lumora::webkit::WebView& webView,
                                                      const std::shared_ptr<URLSchemeTask>& task) {
  const auto& request = task->request();
  // Only the page's own fetch: it carries the app's origin.
  bool hasOrigin = false;
  // Header names are case-insensitive, so "origin" counts as well.
  for (const auto& [key, value] : request.headers) hasOrigin = hasOrigin || g_ascii_strcasecmp(key.c_str(), "Origin") == 0;
  // take comes last because it uses the URL up: a request the rule refuses must leave the bytes
  // for the page.
  auto bytes = hasOrigin && rule_.allows(request, webView.URL()) ? bytes_->take(request.url) : nullptr;
  if (!bytes) {
    // The same answer for a refused request and for an unknown or used URL, so the page can't tell
    // them apart.
    task->didReceiveResponse(URLResponse::http(request.url, 404, {{"Cache-Control", "no-store"}}));
    return task->didFinish();
  }
  URLResponse response = URLResponse::http(request.url, 200,
                                           {{"Content-Type", "application/octet-stream"},
                                            {"Cache-Control", "no-store"},
                                            {"Access-Control-Allow-Origin", appOrigin_}});
  // An empty buffer is still a success: status 200, length 0 and no data call before the finish.
  response.expectedContentLength = static_cast<std::int64_t>(bytes->size());
  task->didReceiveResponse(response);
  // Handed to WebKit in place; the bytes live until it has read them.
  if (!bytes->empty()) {
    task->didReceiveData(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), bytes);
  }
  task->didFinish();
}
