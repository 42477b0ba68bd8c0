/*
 * Makes a web context on demand and remembers the schemes given to it. Registering a scheme goes
 * through context(), so it may be the call that creates the context.
 */
#include "platform/webkit/ProcessPool.h"

#include <webkit/webkit.h>

#include "platform/webkit/WebView.h"

namespace lumora::webkit {

ProcessPool::ProcessPool() = default;

ProcessPool::ProcessPool(DefaultTag) : isDefault_(true) {}

ProcessPool::~ProcessPool() {
  // WebKit owns its default context and only lends it, so the reference is dropped only for a
  // context made with webkit_web_context_new().
  if (context_ && !isDefault_) g_object_unref(context_);
}

std::shared_ptr<ProcessPool> ProcessPool::defaultPool() {
  static const std::shared_ptr<ProcessPool> pool(new ProcessPool(DefaultTag{}));
  return pool;
}

WebKitWebContext* ProcessPool::context() {
  if (!context_) context_ = isDefault_ ? webkit_web_context_get_default() : webkit_web_context_new();
  return context_;
}

void ProcessPool::registerURLScheme(const std::string& scheme) {
  // The insert reports false for a name already in the set, so a repeated call ends before
  // reaching WebKit.
  if (!schemes_.insert(scheme).second) return;
  WebKitWebContext* ctx = context();
  webkit_web_context_register_uri_scheme(
      ctx, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer) { WebView::dispatchSchemeRequest(request); },
      nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool ProcessPool::hasRegisteredURLScheme(const std::string& scheme) const {
  return schemes_.count(scheme) != 0;
}

}  // namespace lumora::webkit
