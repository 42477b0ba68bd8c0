// Fuzz target "browseroptions": the in-app browser's option text as script passes
// it ("location=no,toolbarposition=top"). Reading never fails; what was read,
// written back as key=value pairs, must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "plugins/inappbrowser/LMRInAppBrowserOptions.h"

namespace {

auto fields(const LMRInAppBrowserOptions& o) {
  return std::tie(o.location, o.toolbar, o.toolbarposition, o.closebuttoncaption, o.closebuttoncolor, o.lefttoright,
                  o.toolbarcolor, o.toolbartranslucent, o.hidenavigationbuttons, o.navigationbuttoncolor,
                  o.cleardata, o.clearcache, o.clearsessioncache, o.hidespinner, o.presentationstyle,
                  o.transitionstyle, o.enableviewportscale, o.mediaplaybackrequiresuseraction,
                  o.allowinlinemediaplayback, o.hidden, o.disallowoverscroll, o.beforeload);
}

// The options as text, or nothing when a text value holds a separator and so
// cannot be written as one pair.
std::optional<std::string> written(const LMRInAppBrowserOptions& o) {
  std::string out;
  bool writable = true;
  auto text = [&](const char* key, const std::string& value) {
    if (value.find_first_of(",=") != std::string::npos) writable = false;
    out += std::string(key) + "=" + value + ",";
  };
  auto optionalText = [&](const char* key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  };
  auto flag = [&](const char* key, bool value) { out += std::string(key) + (value ? "=yes," : "=no,"); };
  flag("location", o.location);
  flag("toolbar", o.toolbar);
  text("toolbarposition", o.toolbarposition);
  optionalText("closebuttoncaption", o.closebuttoncaption);
  optionalText("closebuttoncolor", o.closebuttoncolor);
  flag("lefttoright", o.lefttoright);
  optionalText("toolbarcolor", o.toolbarcolor);
  flag("toolbartranslucent", o.toolbartranslucent);
  flag("hidenavigationbuttons", o.hidenavigationbuttons);
  optionalText("navigationbuttoncolor", o.navigationbuttoncolor);
  flag("cleardata", o.cleardata);
  flag("clearcache", o.clearcache);
  flag("clearsessioncache", o.clearsessioncache);
  flag("hidespinner", o.hidespinner);
  optionalText("presentationstyle", o.presentationstyle);
  optionalText("transitionstyle", o.transitionstyle);
  flag("enableviewportscale", o.enableviewportscale);
  flag("mediaplaybackrequiresuseraction", o.mediaplaybackrequiresuseraction);
  flag("allowinlinemediaplayback", o.allowinlinemediaplayback);
  flag("hidden", o.hidden);
  flag("disallowoverscroll", o.disallowoverscroll);
  // Off is written by leaving the option out: any yes/no or number turns it on.
  if (!o.beforeload.empty()) text("beforeload", o.beforeload);
  if (!writable) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto options = LMRInAppBrowserOptions::parseOptions(input);
  if (auto text = written(options)) {
    if (fields(LMRInAppBrowserOptions::parseOptions(*text)) != fields(options)) std::abort();
  }
  return 0;
}
