// The in-app browser page's script dialogs (alert, confirm, prompt), presented over
// the browser from its screen.
#pragma once

#include <memory>
#include <string>

#include "webview/LMRScriptDialogUIDelegate.h"

class LMRWKInAppBrowserUIDelegate : public LMRScriptDialogUIDelegate {
 public:
  using LMRScriptDialogUIDelegate::LMRScriptDialogUIDelegate;

  // The screen that presents the dialogs. Held weakly: that screen owns this delegate.
  void setViewController(const std::shared_ptr<lumora::ui::ViewController>& controller) { viewController_ = controller; }
  std::shared_ptr<lumora::ui::ViewController> getViewController() const { return viewController_.lock(); }

 protected:
  std::shared_ptr<lumora::ui::ViewController> dialogPresenter() const override { return getViewController(); }

 private:
  std::weak_ptr<lumora::ui::ViewController> viewController_;
};
