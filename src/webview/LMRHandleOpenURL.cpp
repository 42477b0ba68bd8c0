/*
 * Passes an opened URL to the page by evaluating a script in the web view. Two notifications drive
 * it and may come in either order: a URL that comes first waits in url_ until the page load sends
 * it, while a page load that comes first sets pageLoaded_, so later URLs go out at once.
 * pageLoaded_ is never set back to false.
 */
#include "webview/LMRHandleOpenURL.h"

#include <cstdio>

LMR_REGISTER_PLUGIN(LMRHandleOpenURL) {}

std::string lmr_scriptStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Plain char may be signed: 0xE2 would then be negative, pass as a control character below
    // 0x20 and never equal 0xE2.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\'': out += "\\'"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\u003c"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older script engines.
    if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes of the separator.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

LMRHandleOpenURL::~LMRHandleOpenURL() {
  if (listening_) lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

void LMRHandleOpenURL::pluginInitialize() {
  if (listening_) return;
  listening_ = true;
  auto& center = lumora::NotificationCenter::defaultCenter();
  // Through a weak reference: a plugin on its way out is never called.
  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  // The returned pointer shares ownership with the locked one but points at this object, so the
  // plugin stays alive during the call and no downcast is needed.
  auto self = [weak, this]() -> std::shared_ptr<LMRHandleOpenURL> {
    if (auto strong = weak.lock()) return std::shared_ptr<LMRHandleOpenURL>(strong, this);
    return nullptr;
  };
  center.addObserver(this, LMRPluginHandleOpenURLNotification, nullptr, [self](const lumora::Notification& n) {
    if (auto plugin = self()) plugin->applicationLaunchedWithUrl(n);
  });
  center.addObserver(this, LMRPageDidLoadNotification, nullptr, [self](const lumora::Notification& n) {
    if (auto plugin = self()) plugin->applicationPageDidLoad(n);
  });
}

void LMRHandleOpenURL::applicationLaunchedWithUrl(const lumora::Notification& notification) {
  const auto* url = notification.objectAs<lumora::URL>();
  if (!url) return;
  url_ = *url;
  if (pageLoaded_) {
    // Emptied before delivery, so the next page load doesn't send the same URL again.
    auto waiting = std::move(*url_);
    url_.reset();
    processOpenUrl(waiting, true);
  }
}

void LMRHandleOpenURL::applicationPageDidLoad(const lumora::Notification&) {
  pageLoaded_ = true;
  if (url_) {
    auto waiting = std::move(*url_);
    url_.reset();
    processOpenUrl(waiting, true);
  }
}

std::string LMRHandleOpenURL::deliveryScript(const lumora::URL& url) {
  // The typeof test runs when "deviceready" fires, so the page may define handleOpenURL after this
  // script is evaluated, and a page without it raises no error.
  return "document.addEventListener('deviceready',function(){"
         "if(typeof handleOpenURL==='function'){handleOpenURL(" +
         lmr_scriptStringLiteral(url.absoluteString()) + ");}});";
}

void LMRHandleOpenURL::processOpenUrl(const lumora::URL& url, bool pageLoaded) {
  if (!pageLoaded) {
    url_ = url;
    return;
  }
  if (auto engine = webViewEngine()) engine->evaluateJavaScript(deliveryScript(url), {});
}
