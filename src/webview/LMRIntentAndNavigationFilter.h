// The navigation filter: decides, for every navigation of the main web view,
// whether the web view may load the URL (config.xml "allow-navigation" entries),
// whether the URL goes to the system to open in another application instead
// ("allow-intent" entries), or neither (refused and logged).
//
// It reads its entries from config.xml when it is initialised, so to govern the
// first page load it has to be a start-up plugin:
//
//   <feature name="IntentAndNavigationFilter">
//     <param name="ios-package" value="LMRIntentAndNavigationFilter" />
//     <param name="onload" value="true" />
//   </feature>
//   <allow-navigation href="https://*.example.com/*" />
//   <allow-intent href="tel:*" />
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRConfigFile.h"
#include "bridge/LMRPlugin.h"
#include "platform/foundation/URL.h"
#include "webview/LMRAllowList.h"
#include "webview/LMRNavigationPolicy.h"

enum LMRIntentAndNavigationFilterValue {
  LMRFilterValueIntentAllowed = 0,      // only an "allow-intent" entry matches
  LMRFilterValueNavigationAllowed = 1,  // an "allow-navigation" entry matches
  LMRFilterValueNoneAllowed = 2,        // no entry matches
};

class LMRIntentAndNavigationFilter : public LMRPlugin,
                                     public LMRXMLParserDelegate,
                                     public LMRNavigationPolicyHook {
 public:
  // Reads config.xml with this plugin as the parser delegate.
  void pluginInitialize() override;

  // Reading config.xml: the defaults at the start, the entries in document order,
  // the two allow lists at the end (also after a parse error, with what was read).
  void parserDidStartDocument(LMRXMLParser& parser) override;
  void didStartElement(LMRXMLParser& parser, const std::string& elementName,
                       const LMRXMLAttributes& attributes) override;
  void parseErrorOccurred(LMRXMLParser& parser, const LMRXMLParseError& error) override {}
  void parserDidEndDocument(LMRXMLParser& parser) override;

  // Asks both lists, without logging, the navigation list first. A missing list
  // allows nothing.
  static LMRIntentAndNavigationFilterValue filterUrl(const lumora::URL& url,
                                                     const LMRAllowList* allowIntentsList,
                                                     const LMRAllowList* navigationsAllowList);
  // The same with this plugin's lists.
  LMRIntentAndNavigationFilterValue filterUrl(const lumora::URL& url) const;

  // Whether a URL that only an intent entry allows may be handed to the system: a
  // tapped link, or a top-level navigation started by script.
  static bool shouldOpenURLRequest(const LMRNavigationRequest& request, int navigationType);

  // Acts on a filter value: true to load; for an intent, opens the URL in another
  // application when `shouldOpenURLRequest` holds; refusals are logged.
  static bool shouldOverrideLoadWithRequest(const LMRNavigationRequest& request,
                                            int navigationType,
                                            LMRIntentAndNavigationFilterValue filterValue);
  // The hook the engine calls: `filterUrl` on the request's URL, then the above.
  bool shouldOverrideLoadWithRequest(const LMRNavigationRequest& request,
                                     int navigationType) override;

  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::shared_ptr<LMRAllowList>& allowNavigationsList() const { return allowNavigationsList_; }
  const std::shared_ptr<LMRAllowList>& allowIntentsList() const { return allowIntentsList_; }

 private:
  std::vector<std::string> allowNavigations_;
  std::vector<std::string> allowIntents_;
  std::shared_ptr<LMRAllowList> allowNavigationsList_;
  std::shared_ptr<LMRAllowList> allowIntentsList_;
};
