// Which documents of the app's web view may command plugins, and the script that
// holds the bridge to them.
//
// The bridge's message handlers ("lumora" for commands and byte requests,
// "lumoraRefused" for refusals) live in a script world of Lumora's own: the page's
// scripts, and every frame's, have nothing to post to. A small script of that
// world, injected at the start of every document, listens on its own document for
// the bridge event that js/lumora.js dispatches with each message, and forwards the
// message only when the document may use the bridge: the app's own pages (pages of
// files, or of the app's scheme and host) and the origins an app names in the
// preference "BridgeAllowedOrigins", with every frame above it also one of those.
// It reads all of that where the page cannot change it (its own world's view of
// the document's origin, location and ancestor origins). A refused document gets
// one "lumoraRefused" message for its first refused command, which the engine logs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Fixed text: the script world the bridge's handlers and script live in.
inline constexpr const char* kLMRBridgeWorldName = "lumora-bridge";
// Fixed text: the handler that hears a refused document's first command.
inline constexpr const char* kLMRBridgeRefusedHandlerName = "lumoraRefused";
// Fixed text: the DOM event js/lumora.js dispatches on its document with each
// message (the message as the event's detail; a null detail asks whether the
// bridge listens, which it answers by cancelling the event).
inline constexpr const char* kLMRBridgeEventName = "lumora-bridge-message";
// Fixed text: the preference naming further origins whose documents may use the
// bridge (apps and their documentation name it).
inline constexpr const char* kLMRBridgeAllowedOriginsPreference = "BridgeAllowedOrigins";

struct LMRBridgeScope {
  // The app's own origin, lower-cased ("tarva://localhost"); absent when the app's
  // pages are files (any file: page is then the app's own).
  std::optional<std::string> appOrigin;
  // Further origins named by the app, in the form browsers serialise them.
  std::vector<std::string> allowedOrigins;

  // The scope of an app whose pages are files, or are served under `scheme` and
  // `host`, with the origins named in `settings`.
  static LMRBridgeScope forFilePages(const lumora::Value& settings);
  static LMRBridgeScope forScheme(const std::string& scheme, const std::string& host, const lumora::Value& settings);

  // The origins of the preference: entries apart by white space or commas, each an
  // origin or a URL whose origin is taken ("https://maps.example.com/embed" gives
  // "https://maps.example.com"). Entries that name no origin a page can have ("*",
  // "null", file: or a text that is no URL) are left out with a log line each.
  static std::vector<std::string> allowedOriginsFromSettings(const lumora::Value& settings);
  // `entry` as an origin, or nothing (see above).
  static std::optional<std::string> originOf(const std::string& entry);

  // The script of the bridge's world, for every frame at document start.
  std::string script() const;

  // The log line for a "lumoraRefused" message body: [where ("page" or "frame"),
  // its origin, the origin of the frame above it that kept it out or ""].
  static std::string refusalLogLine(const lumora::Value& body);
};
