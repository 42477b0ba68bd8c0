// Hands URLs that were opened in the application from outside (another
// application, a link, the system) to the page's function `handleOpenURL(url)`.
//
// A URL is delivered once the page has loaded: by a "deviceready" listener, so the
// page's function runs once the bridge is ready. A URL that arrives before the
// first page load waits; only the latest one waits.
//
// It has no actions and must be listening before the first URL comes, so it is a
// start-up plugin:
//
//   <feature name="HandleOpenUrl">
//     <param name="ios-package" value="LMRHandleOpenURL" />
//     <param name="onload" value="true" />
//   </feature>
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/LMRPlugin.h"
#include "platform/foundation/URL.h"

// `text` as a double-quoted script string literal that always reads back as
// `text`: backslashes, quotes, control characters, line and paragraph separators
// and "<" are escaped, so nothing in it can end the literal or the script.
std::string lmr_scriptStringLiteral(std::string_view text);

class LMRHandleOpenURL : public LMRPlugin {
 public:
  ~LMRHandleOpenURL() override;

  // Subscribes to "LMRPluginHandleOpenURLNotification" and
  // "LMRPageDidLoadNotification", from any sender.
  void pluginInitialize() override;

  // A URL was opened: delivers it at once when the page has loaded, otherwise
  // keeps it (replacing any URL still waiting).
  void applicationLaunchedWithUrl(const lumora::Notification& notification);
  // A page has loaded: delivers the URL waiting, if any.
  void applicationPageDidLoad(const lumora::Notification& notification);
  // Evaluates the script that passes `url` to handleOpenURL after "deviceready".
  // With `pageLoaded` false nothing can be delivered yet, so the URL waits instead.
  void processOpenUrl(const lumora::URL& url, bool pageLoaded);

  // The script processOpenUrl evaluates for `url`.
  static std::string deliveryScript(const lumora::URL& url);

  const std::optional<lumora::URL>& url() const { return url_; }
  bool pageLoaded() const { return pageLoaded_; }

 private:
  std::optional<lumora::URL> url_;
  bool pageLoaded_ = false;
  bool listening_ = false;
};
