/*
 * Makes one long-press recogniser when the plugin starts, if the preference asks for it, and adds
 * it to the content view inside the web view's first scroll view. Its callback leads to an empty
 * handler, so recognising the press is all the work there is.
 */
#include "webview/LMRGestureHandler.h"

#include "bridge/LMRSettings.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/View.h"

LMR_REGISTER_PLUGIN(LMRGestureHandler) {}

namespace {

// The raw preference under `key` by the text-to-boolean rule; absent is false.
bool rawFlag(const lumora::Value& settings, const char* key) {
  auto value = lumoraSettingForKey(settings, key);
  return value && lmr_boolValue(*value);
}

}  // namespace

void LMRGestureHandler::pluginInitialize() { applyLongPressFix(); }

void LMRGestureHandler::applyLongPressFix() {
  auto delegate = commandDelegate();
  LMRSettingsSnapshot settings = delegate ? delegate->settings() : LMRSettingsSnapshot();
  if (!rawFlag(settings, "suppresseslongpressgesture")) return;

  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  // This plugin owns the recogniser and the recogniser owns the callback, so a strong reference
  // here would keep both alive for ever.
  lpgr_ = std::make_shared<lumora::ui::LongPressGestureRecognizer>([weak](lumora::ui::GestureRecognizer& recognizer) {
    auto self = std::static_pointer_cast<LMRGestureHandler>(weak.lock());
    if (self) self->handleLongPressGestures(static_cast<lumora::ui::LongPressGestureRecognizer&>(recognizer));
  });
  lpgr_->setMinimumPressDuration(kMinimumPressDuration);
  lpgr_->setAllowableMovement(kAllowableMovement);
  // Has to follow the default duration, which would otherwise overwrite the shorter one.
  if (rawFlag(settings, "suppresses3dtouchgesture")) lpgr_->setMinimumPressDuration(kMinimumPressDuration3DTouch);

  auto view = webView();
  if (!view || view->subviews().empty()) {
    lumora::logLine("No webview subviews found, not applying the longpress fix.");
    return;
  }
  for (const auto& subview : view->subviews()) {
    // Other subviews are passed over; the search ends at the first scroll view, whether or not it
    // has content to attach to.
    if (!std::dynamic_pointer_cast<lumora::ui::ScrollView>(subview)) continue;
    if (!subview->subviews().empty()) subview->subviews().front()->addGestureRecognizer(lpgr_);
    return;
  }
}

void LMRGestureHandler::handleLongPressGestures(lumora::ui::LongPressGestureRecognizer&) {}
