// The options of one opening of the in-app browser, parsed from script's text of
// comma-separated key=value pairs ("location=no,toolbarposition=top").
#pragma once

#include <optional>
#include <string>
#include <string_view>

class LMRInAppBrowserOptions {
 public:
  // The defaults.
  LMRInAppBrowserOptions() = default;

  // Never fails. Pairs are split at every "," and "=" with no white space trimmed;
  // a piece that is not exactly key=value, and a key that names no option, is
  // ignored. Keys and the words yes/no are compared in lower case; a later pair
  // replaces an earlier one. A boolean option takes yes/no or a number (non-zero
  // is true) and ignores other text; a text option keeps its value as written.
  static LMRInAppBrowserOptions parseOptions(std::string_view options);

  bool location = true;
  bool toolbar = true;
  // "top" puts the toolbar at the top; anything else means bottom.
  std::string toolbarposition = "bottom";
  std::optional<std::string> closebuttoncaption;
  std::optional<std::string> closebuttoncolor;  // "#RRGGBB"
  bool lefttoright = false;
  std::optional<std::string> toolbarcolor;
  bool toolbartranslucent = true;
  bool hidenavigationbuttons = false;
  std::optional<std::string> navigationbuttoncolor;
  bool cleardata = false;
  bool clearcache = false;
  bool clearsessioncache = false;
  bool hidespinner = false;
  std::optional<std::string> presentationstyle;  // "pagesheet", "formsheet"
  std::optional<std::string> transitionstyle;    // "fliphorizontal", "crossdissolve"
  bool enableviewportscale = false;
  bool mediaplaybackrequiresuseraction = false;
  bool allowinlinemediaplayback = false;
  bool hidden = false;
  bool disallowoverscroll = false;
  // The beforeload mode: "" (off), "yes", "get", "post" or other text. A value that
  // reads as yes/no or as a number gives "yes", beforeload=no and beforeload=0
  // included: only leaving the option out keeps loads from being held.
  std::string beforeload;
};
