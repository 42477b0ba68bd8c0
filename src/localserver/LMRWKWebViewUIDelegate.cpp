/*
 * Presents the page's script dialogs from the controller applicationRoot() returns.
 */
#include "localserver/LMRWKWebViewUIDelegate.h"

std::shared_ptr<lumora::ui::ViewController> LMRWKWebViewUIDelegate::dialogPresenter() const {
  return applicationRoot();
}
