/*
 * Decides which origins may use the bridge and writes that decision into the script that enforces
 * it. The settings text is split into entries, each reduced to a lower-case origin, and script
 * puts the app's origin, that list and the event name into the template as JavaScript literals. In
 * a document the script works out once, at its start, whether the document and the frames above it
 * are served, and then either forwards each message or reports the first refused one.
 * refusalLogLine turns that report into text for the log.
 */
#include "webview/LMRBridgeScope.h"

#include <cctype>

#include "bridge/LMRSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"

using lumora::Value;

namespace {

// The bridge's world script. APP_ORIGIN, ALLOWED and EVENT are filled in below.
constexpr const char* kBridgeWorldScript = R"((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.lumora;
  var refused = handlers && handlers.lumoraRefused;
  if (!bridge || !refused) return;
  var APP_ORIGIN = @APP_ORIGIN@; // null: the app's pages are files
  var ALLOWED = @ALLOWED@;
  function listed(origin) { return ALLOWED.indexOf(String(origin).toLowerCase()) >= 0; }
  // window.origin is the document's own origin ("null" in a sandboxed frame).
  function own() {
    if (APP_ORIGIN === null) return location.protocol === 'file:' || window.origin === 'file://';
    return String(window.origin).toLowerCase() === APP_ORIGIN;
  }
  var isTop = window.top === window;
  // The first origin above this document, nearest first, that the bridge does not
  // serve; '' when there is none. A page of files has the origin "null" seen from
  // its frames, so for such apps "null" passes as the top's origin only.
  function blocker() {
    var above = location.ancestorOrigins;
    if (!above) return isTop ? '' : 'unknown';
    for (var i = 0; i < above.length; i++) {
      var origin = String(above[i]);
      if (listed(origin)) continue;
      if (APP_ORIGIN === null ? (origin === 'null' && i === above.length - 1) : origin.toLowerCase() === APP_ORIGIN) continue;
      return origin;
    }
    return '';
  }
  var keptOutBy = blocker();
  var allowed = (own() || listed(window.origin)) && keptOutBy === '';
  var told = false;
  document.addEventListener(@EVENT@, function (event) {
    event.preventDefault(); // tells the page that the bridge listens
    var body = event.detail;
    if (body === null || body === undefined) return;
    if (allowed) {
      bridge.postMessage(body);
    } else if (!told) {
      told = true;
      refused.postMessage([isTop ? 'page' : 'frame', String(location.origin), keptOutBy]);
    }
  });
})();)";

// Dumping the text as a JSON value adds the quotes and escapes, so it can stand in the script as a
// string literal.
std::string jsString(const std::string& text) { return Value(text).dump(); }

void replaceAll(std::string& text, const std::string& needle, const std::string& replacement) {
  // The search goes on after the inserted text, so a replacement that contains the needle is not
  // expanded again and the loop ends.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

// Texts from the page are cut before they reach the log.
std::string cut(std::string text) {
  if (text.size() > 1024) text.resize(1024);
  return text;
}

}  // namespace

std::optional<std::string> LMRBridgeScope::originOf(const std::string& entry) {
  auto url = lumora::URL::parse(entry);
  if (!url) return std::nullopt;
  std::string scheme = lmr_lowercase(url->scheme());
  auto host = url->host();
  // An origin needs both a scheme and a host. The schemes listed here are refused even if a host
  // was parsed, and a "*" in the host is refused because the script compares whole origins and
  // knows no wildcards.
  if (scheme.empty() || !host || host->empty() || scheme == "file" || scheme == "about" || scheme == "data" ||
      scheme == "blob" || scheme == "javascript" || host->find('*') != std::string::npos) {
    return std::nullopt;
  }
  std::string origin = scheme + "://" + lmr_lowercase(*host);
  if (auto port = url->port()) {
    bool defaultPort = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
    if (!defaultPort) origin += ":" + std::to_string(*port);
  }
  return origin;
}

std::vector<std::string> LMRBridgeScope::allowedOriginsFromSettings(const Value& settings) {
  std::vector<std::string> origins;
  auto text = lumoraStringSettingForKey(settings, kLMRBridgeAllowedOriginsPreference, LMRStringSetting::Text);
  if (!text) return origins;
  std::string entry;
  // Closes the entry collected so far. An empty one is passed over, so the ", " between two
  // entries, which calls this twice, yields no false log line.
  auto take = [&] {
    if (entry.empty()) return;
    if (auto origin = originOf(entry)) {
      origins.push_back(*origin);
    } else {
      lumora::logf("Preference \"{}\": \"{}\" names no origin (scheme://host[:port]) and is left out",
                   kLMRBridgeAllowedOriginsPreference, cut(entry));
    }
    entry.clear();
  };
  for (char c : *text) {
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      take();
    } else {
      entry += c;
    }
  }
  // The last entry has no separator after it, so it is taken here.
  take();
  return origins;
}

LMRBridgeScope LMRBridgeScope::forFilePages(const Value& settings) {
  // The absent origin becomes a bare null in the script, which then recognises the app's pages by
  // the file scheme instead of by comparing origins.
  return LMRBridgeScope{std::nullopt, allowedOriginsFromSettings(settings)};
}

LMRBridgeScope LMRBridgeScope::forScheme(const std::string& scheme, const std::string& host, const Value& settings) {
  // Lower-cased because the script lower-cases window.origin before it compares the two for
  // equality.
  return LMRBridgeScope{lmr_lowercase(scheme + "://" + host), allowedOriginsFromSettings(settings)};
}

std::string LMRBridgeScope::script() const {
  Value allowed = Value::array();
  for (const auto& origin : allowedOrigins) allowed.push_back(origin);
  std::string source = kBridgeWorldScript;
  // Here null is the JavaScript literal, without quotes; the string "null" would be taken for an
  // origin to compare with.
  replaceAll(source, "@APP_ORIGIN@", appOrigin ? jsString(*appOrigin) : "null");
  replaceAll(source, "@ALLOWED@", allowed.dump());
  replaceAll(source, "@EVENT@", jsString(kLMRBridgeEventName));
  return source;
}

std::string LMRBridgeScope::refusalLogLine(const Value& body) {
  // A body that is no array, is too short or holds something other than a string at this index
  // gives empty text, so a malformed message still yields a log line.
  auto text = [&](std::size_t index) {
    return body.is_array() && index < body.size() && body[index].is_string() ? cut(body[index].get<std::string>())
                                                                             : std::string();
  };
  std::string where = text(0) == "page" ? "the page" : "a frame";
  std::string origin = text(1);
  std::string above = text(2);
  // The script fills this in whenever a frame above is not served, even if the document's own
  // origin is not served either, so the ancestor is reported first. It is "unknown" when a frame
  // cannot read its ancestor origins.
  if (!above.empty()) {
    return "Bridge: refused a command from " + where + " of " + origin + ": a frame of " + above +
           " above it is not the app's own and not named in the preference \"" + kLMRBridgeAllowedOriginsPreference +
           "\"; no plugin ran";
  }
  return "Bridge: refused a command from " + where + " of " + origin +
         ": not the app's own origin; no plugin ran (<preference name=\"" + kLMRBridgeAllowedOriginsPreference +
         "\" value=\"" + origin + "\" /> would let it use the bridge)";
}
