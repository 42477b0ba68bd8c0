// The hook through which plugins take part in the main web view's navigation
// decisions, and the part of a request that the decision needs.
#pragma once

#include <optional>

#include "platform/foundation/URL.h"

// What a navigation decision needs of the request: the same two fields as the web
// view's own request type, so the engine passes them straight through.
struct LMRNavigationRequest {
  lumora::URL url;
  // The URL of the top-level document the request belongs to, when known.
  std::optional<lumora::URL> mainDocumentURL;
};

// Plugins that take part in the main web view's navigation decisions. The engine
// asks every registered plugin that implements this, in turn; the first false
// cancels the navigation.
class LMRNavigationPolicyHook {
 public:
  virtual ~LMRNavigationPolicyHook() = default;
  // True lets the web view load the request. `navigationType` is WebKit's number
  // (link activated 0, form submitted 1, back or forward 2, reload 3, form
  // resubmitted 4, other -1).
  virtual bool shouldOverrideLoadWithRequest(const LMRNavigationRequest& request,
                                             int navigationType) = 0;
};
