/*
 * Builds the window around the main view controller at launch, and later turns an opened URL into
 * notifications instead of calling plugins directly. The delegate holds shared pointers to the
 * window and the controller, so both last at least as long as it keeps them.
 */
#include "app/LMRAppDelegate.h"

#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Screen.h"

using lumora::Value;

bool LMRAppDelegate::willFinishLaunchingWithOptions(lumora::ui::Application&, const Value&) { return true; }

bool LMRAppDelegate::didFinishLaunchingWithOptions(lumora::ui::Application&, const Value&) {
  window_ = std::make_shared<lumora::ui::Window>(lumora::ui::Screen::mainScreen().bounds());
  window_->setAutoresizesSubviews(true);
  // A controller set beforehand, by setViewController() or a subclass, is kept; the default one
  // only fills the gap.
  if (!viewController_) viewController_ = LMRViewController::create();
  window_->setRootViewController(viewController_);
  window_->makeKeyAndVisible();
  return true;
}

bool LMRAppDelegate::openURL(lumora::ui::Application&, const std::optional<lumora::URL>& url, const Value& options) {
  if (!url) return false;
  Value info = Value::object();
  info["url"] = url->absoluteString();
  // Options that are not an object are passed over, and a key that is absent stays absent in
  // `info` rather than becoming null.
  if (options.is_object()) {
    if (auto it = options.find(lumora::ui::kOpenURLOptionsSourceApplicationKey); it != options.end()) {
      info["sourceApplication"] = *it;
    }
    if (auto it = options.find(lumora::ui::kOpenURLOptionsAnnotationKey); it != options.end()) {
      info["annotation"] = *it;
    }
  }
  auto& center = lumora::NotificationCenter::defaultCenter();
  // Observers of the plain URL notification are told before those that want the source and
  // annotation.
  center.post(LMRPluginHandleOpenURLNotification, *url, this);
  center.post(LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification, info, this, info);
  return true;
}
