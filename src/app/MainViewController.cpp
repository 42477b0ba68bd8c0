#include "app/MainViewController.h"

#include "bridge/LMRConsole.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/WebViewConfiguration.h"

void MainViewController::viewDidLoad() {
  LMRViewController::viewDidLoad();
  if (auto launch = launchView()) launch->setAlpha(1);
}

void MainViewController::didCreateWebViewEngine() {
  auto engine = webViewEngine();
  auto webView = std::dynamic_pointer_cast<lumora::webkit::WebView>(engine ? engine->engineWebView() : nullptr);
  if (!webView || !webView->configuration()) return;
  if (auto controller = webView->configuration()->userContentController()) LMRConsole::installForwarding(*controller);
}
