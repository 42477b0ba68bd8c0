#include "localserver/LMRWKWebViewUIDelegate.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

std::shared_ptr<lumora::ui::ViewController> LMRWKWebViewUIDelegate::dialogPresenter() const {
  auto delegate = lumora::ui::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  return window ? window->rootViewController() : nullptr;
}
