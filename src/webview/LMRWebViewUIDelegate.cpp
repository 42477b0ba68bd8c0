#include "webview/LMRWebViewUIDelegate.h"

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/uikit/AlertController.h"
#include "platform/webkit/WebView.h"

using lumora::ui::AlertController;

namespace {

// The root view controller of the application delegate's window, or what it
// presents on top (a screen opened for a new window), which alone can present.
std::shared_ptr<lumora::ui::ViewController> presenter() {
  auto controller = LMRScriptDialogUIDelegate::applicationRoot();
  while (controller && controller->presentedViewController() &&
         !std::dynamic_pointer_cast<AlertController>(controller->presentedViewController())) {
    controller = controller->presentedViewController();
  }
  return controller;
}

}  // namespace

std::shared_ptr<lumora::ui::ViewController> LMRWebViewUIDelegate::dialogPresenter() const { return presenter(); }

std::shared_ptr<lumora::webkit::WebView> LMRWebViewUIDelegate::createWebView(
    lumora::webkit::WebView& webView, const std::shared_ptr<lumora::webkit::WebViewConfiguration>& configuration,
    const lumora::webkit::NavigationAction& action) {
  if (action.targetFrame && action.targetFrame->isMainFrame) return nullptr;
  if (!allowNewWindows_) {
    // WebKit drops a load started while it asks for the new window: start it next turn.
    std::weak_ptr<lumora::webkit::WebView> weak =
        std::static_pointer_cast<lumora::webkit::WebView>(webView.shared_from_this());
    lumora::dispatch::mainAsync([weak, request = action.request] {
      if (auto view = weak.lock()) view->loadRequest(request);
    });
    return nullptr;
  }
  auto created = lumora::webkit::WebView::create(webView.frame(), configuration);
  created->setUIDelegate(webView.uiDelegate());
  created->setNavigationDelegate(webView.navigationDelegate());
  auto screen = std::make_shared<lumora::ui::ViewController>();
  screen->setView(created);
  screen->setModalPresentationStyle(lumora::ui::ModalPresentationStyle::OverCurrentContext);
  windows_.push_back(screen);
  if (auto from = presenter()) from->presentViewController(screen, true);
  return created;
}

void LMRWebViewUIDelegate::webViewDidClose(lumora::webkit::WebView& webView) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& screen) { return screen->viewIfLoaded().get() == &webView; });
  if (it == windows_.end()) return;
  auto screen = *it;
  windows_.erase(it);
  // Its presenter dismisses the screen itself, with whatever stands over it; asked
  // alone, the screen would dismiss only what it presents and stay.
  if (auto presenter = screen->presentingViewController()) presenter->dismissViewController(true);
}
