// The framework's application delegate: makes the window with the main view
// controller and hands URLs opened from outside to the plugins.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

class LMRViewController;

class LMRAppDelegate : public lumora::ui::ApplicationDelegate {
 public:
  std::shared_ptr<lumora::ui::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<lumora::ui::Window> window) { window_ = std::move(window); }
  std::shared_ptr<LMRViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<LMRViewController> controller) { viewController_ = std::move(controller); }

  // True.
  bool willFinishLaunchingWithOptions(lumora::ui::Application& app, const lumora::Value& options) override;
  // Makes a window of the main screen's bounds, with a plain LMRViewController as
  // root unless viewController is already set, and shows it (which loads the
  // controller's view and starts the web application). True.
  bool didFinishLaunchingWithOptions(lumora::ui::Application& app, const lumora::Value& options) override;
  // Without a URL, false. Otherwise posts "LMRPluginHandleOpenURLNotification"
  // (object: the URL), then "LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification"
  // (object and userInfo: {"url", and "sourceApplication" and "annotation" when the
  // options carry them}) and returns true.
  bool openURL(lumora::ui::Application& app, const std::optional<lumora::URL>& url,
               const lumora::Value& options) override;

 protected:
  std::shared_ptr<lumora::ui::Window> window_;
  std::shared_ptr<LMRViewController> viewController_;
};
