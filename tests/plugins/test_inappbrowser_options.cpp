// The in-app browser's option text as one table: each text against the fields it
// must change (every other field keeps its default).
#include <gtest/gtest.h>

#include <functional>

#include "plugins/inappbrowser/LMRInAppBrowserOptions.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"

namespace {

using Options = LMRInAppBrowserOptions;

bool same(const Options& a, const Options& b) {
  return a.location == b.location && a.toolbar == b.toolbar && a.toolbarposition == b.toolbarposition &&
         a.closebuttoncaption == b.closebuttoncaption && a.closebuttoncolor == b.closebuttoncolor &&
         a.lefttoright == b.lefttoright && a.toolbarcolor == b.toolbarcolor &&
         a.toolbartranslucent == b.toolbartranslucent && a.hidenavigationbuttons == b.hidenavigationbuttons &&
         a.navigationbuttoncolor == b.navigationbuttoncolor && a.cleardata == b.cleardata &&
         a.clearcache == b.clearcache && a.clearsessioncache == b.clearsessioncache && a.hidespinner == b.hidespinner &&
         a.presentationstyle == b.presentationstyle && a.transitionstyle == b.transitionstyle &&
         a.enableviewportscale == b.enableviewportscale &&
         a.mediaplaybackrequiresuseraction == b.mediaplaybackrequiresuseraction &&
         a.allowinlinemediaplayback == b.allowinlinemediaplayback && a.hidden == b.hidden &&
         a.disallowoverscroll == b.disallowoverscroll && a.beforeload == b.beforeload;
}

// An app that writes out what the browser does without options (a location bar, a
// translucent toolbar at the bottom, no clearing, no hiding...) gets exactly that.
TEST(InAppBrowserOptions, NoTextMeansTheDocumentedBehaviour) {
  const Options written = Options::parseOptions(
      "location=yes,toolbar=yes,toolbarposition=bottom,toolbartranslucent=yes,lefttoright=no,"
      "hidenavigationbuttons=no,cleardata=no,clearcache=no,clearsessioncache=no,hidespinner=no,"
      "enableviewportscale=no,mediaplaybackrequiresuseraction=no,allowinlinemediaplayback=no,hidden=no,"
      "disallowoverscroll=no");
  EXPECT_TRUE(same(Options::parseOptions(""), written));
  EXPECT_TRUE(same(Options(), written));
  // Texts without a default stay unset, so the browser keeps the system's own look.
  const Options none;
  EXPECT_FALSE(none.closebuttoncaption || none.closebuttoncolor || none.toolbarcolor || none.navigationbuttoncolor ||
               none.presentationstyle || none.transitionstyle);
  EXPECT_EQ(none.beforeload, "");
}

TEST(InAppBrowserOptions, ParseTable) {
  struct Case {
    const char* text;
    std::function<void(Options&)> expect;  // applied to the defaults gives the expected options
  };
  const Case cases[] = {
      {"", [](Options&) {}},
      {"location=no,toolbar=yes", [](Options& o) { o.location = false; }},
      {"LOCATION=NO", [](Options& o) { o.location = false; }},
      {"Hidden=Yes", [](Options& o) { o.hidden = true; }},
      {"hidden=1", [](Options& o) { o.hidden = true; }},
      {"hidden=1,hidden=0", [](Options&) {}},
      {"hidden=2.5", [](Options& o) { o.hidden = true; }},
      {"closebuttoncaption=Done,closebuttoncolor=#FF0000",
       [](Options& o) { o.closebuttoncaption = "Done", o.closebuttoncolor = "#FF0000"; }},
      // A text option written as a number or yes/no keeps what was written.
      {"closebuttoncaption=1,toolbarcolor=No", [](Options& o) { o.closebuttoncaption = "1", o.toolbarcolor = "No"; }},
      {"toolbarposition=top,lefttoright=yes", [](Options& o) { o.toolbarposition = "top", o.lefttoright = true; }},
      {"presentationstyle=FormSheet", [](Options& o) { o.presentationstyle = "FormSheet"; }},
      // Pieces that are not exactly key=value, and unknown keys, change nothing.
      {"nosuchoption=yes,bare,a=b=c,,=,hidden", [](Options&) {}},
      // No white space is trimmed: " hidden" names no option.
      {"location=no, hidden=yes", [](Options& o) { o.location = false; }},
      // A boolean option given other text keeps its value.
      {"location=maybe", [](Options&) {}},
      {"beforeload=get", [](Options& o) { o.beforeload = "get"; }},
      {"beforeload=POST", [](Options& o) { o.beforeload = "POST"; }},
      {"beforeload=yes", [](Options& o) { o.beforeload = "yes"; }},
      {"beforeload=1", [](Options& o) { o.beforeload = "yes"; }},
      // Only text picks a mode: "no" and 0 hold every top-level load, as "yes" does.
      {"beforeload=get,beforeload=no", [](Options& o) { o.beforeload = "yes"; }},
      {"beforeload=0", [](Options& o) { o.beforeload = "yes"; }},
      {"cleardata=yes,clearcache=yes,clearsessioncache=yes,hidespinner=yes,disallowoverscroll=yes",
       [](Options& o) {
         o.cleardata = o.clearcache = o.clearsessioncache = o.hidespinner = o.disallowoverscroll = true;
       }},
      {"enableviewportscale=yes,mediaplaybackrequiresuseraction=yes,allowinlinemediaplayback=yes,toolbartranslucent=no,"
       "hidenavigationbuttons=yes,navigationbuttoncolor=#00FF00,transitionstyle=crossdissolve",
       [](Options& o) {
         o.enableviewportscale = o.mediaplaybackrequiresuseraction = o.allowinlinemediaplayback = true;
         o.toolbartranslucent = false, o.hidenavigationbuttons = true;
         o.navigationbuttoncolor = "#00FF00", o.transitionstyle = "crossdissolve";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Options expected;
    c.expect(expected);
    EXPECT_TRUE(same(Options::parseOptions(c.text), expected));
  }
}

}  // namespace

TEST(InAppBrowserCallbackIds, OnlyTheScriptModulesOwnFormIsTaken) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {{"InAppBrowser1", true},         {"InAppBrowser1234567890", true}, {"InAppBrowser12345678901", false},
               {"InAppBrowser", false},         {"InAppBrowserx1", false},        {"InAppBrowser1 ", false},
               {"xInAppBrowser1", false},       {"INVALID", false},               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(LMRWKInAppBrowser::isValidCallbackId(c.id), c.valid) << c.id;
}
