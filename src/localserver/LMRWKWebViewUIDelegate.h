// Shows the page's script dialogs (alert, confirm, prompt) of the local-server
// engine's web view as alerts titled with the application's display name,
// presented from the root view controller of the application delegate's window.
#pragma once

#include "webview/LMRScriptDialogUIDelegate.h"

class LMRWKWebViewUIDelegate : public LMRScriptDialogUIDelegate {
 public:
  using LMRScriptDialogUIDelegate::LMRScriptDialogUIDelegate;

 protected:
  std::shared_ptr<lumora::ui::ViewController> dialogPresenter() const override;
};
