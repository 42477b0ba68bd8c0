/*
 * Installs a scroll view initialiser that decides by origin alone and leaves the behaviour of
 * other scroll views untouched.
 */
#include "localserver/LMRWKScrollViewExtension.h"

#include "platform/webkit/WebKitAdjustments.h"

using lumora::webkit::ScrollViewContentInsetAdjustmentBehavior;
using lumora::webkit::ScrollViewOrigin;
using lumora::webkit::WebKitAdjustments;

void lmr_installScrollViewExtension() {
  WebKitAdjustments::installScrollViewInitializer(
      kLMRWKScrollViewExtensionName, [](ScrollViewContentInsetAdjustmentBehavior& behavior, ScrollViewOrigin origin) {
        if (origin == ScrollViewOrigin::WebKit) behavior = ScrollViewContentInsetAdjustmentBehavior::Never;
      });
}

namespace {
// The comma expression runs the installation while this constant is initialised, then yields true.
[[maybe_unused]] const bool kInstalled = (lmr_installScrollViewExtension(), true);
}  // namespace
