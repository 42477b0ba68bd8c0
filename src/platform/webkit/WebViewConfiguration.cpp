/*
 * Collects the objects a web view is built from and decides which custom URL schemes may be
 * served. The constructor fills in shared defaults, and the setters put a default in place of a
 * null pointer. Copying shares these objects but splits off the preferences, whose setters report
 * each change to one listener. Scheme handlers are stored and looked up under lower-case names.
 */
#include "platform/webkit/WebViewConfiguration.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Log.h"
#include "platform/webkit/WebView.h"

namespace lumora::webkit {
namespace {

std::string lowercase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isValidScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

void Preferences::setMinimumFontSize(double size) {
  // The value is stored before changed() runs, so a listener that reads it back sees the new size.
  // Setting an equal value notifies too.
  minimumFontSize_ = size;
  changed();
}

void Preferences::setJavaScriptCanOpenWindowsAutomatically(bool allow) {
  javaScriptCanOpenWindowsAutomatically_ = allow;
  changed();
}

void Preferences::changed() {
  if (listener_) listener_();
}

WebViewConfiguration::WebViewConfiguration()
    : processPool_(ProcessPool::defaultPool()),
      websiteDataStore_(WebsiteDataStore::defaultDataStore()),
      userContentController_(std::make_shared<UserContentController>()),
      preferences_(std::make_shared<Preferences>()) {}

std::shared_ptr<WebViewConfiguration> WebViewConfiguration::copy() const {
  // The handler map is copied as well, so a scheme registered later on one configuration is
  // unknown to the other.
  auto result = std::make_shared<WebViewConfiguration>(*this);
  result->preferences_ = std::make_shared<Preferences>(*preferences_);
  // The copied preferences bring the original's listener along; left in place, changes to the copy
  // would notify the follower of the original.
  result->preferences_->setChangeListener({});
  return result;
}

void WebViewConfiguration::setProcessPool(std::shared_ptr<ProcessPool> pool) {
  processPool_ = pool ? std::move(pool) : ProcessPool::defaultPool();
}

void WebViewConfiguration::setWebsiteDataStore(std::shared_ptr<WebsiteDataStore> store) {
  websiteDataStore_ = store ? std::move(store) : WebsiteDataStore::defaultDataStore();
}

void WebViewConfiguration::setUserContentController(std::shared_ptr<UserContentController> controller) {
  userContentController_ = controller ? std::move(controller) : std::make_shared<UserContentController>();
}

bool WebViewConfiguration::setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme) {
  // Lowering first makes "MyApp" and "myapp" one key for every check below and for
  // urlSchemeHandler().
  std::string name = lowercase(scheme);
  if (!handler || !isValidScheme(name)) {
    logf("Cannot register a handler for the URL scheme \"{}\"", scheme);
    return false;
  }
  if (WebView::handlesURLScheme(name)) {
    logf("\"{}\" is a URL scheme that WebKit handles natively", scheme);
    return false;
  }
  if (urlSchemeHandlers_.count(name)) {
    logf("URL scheme \"{}\" already has a registered URL scheme handler", scheme);
    return false;
  }
  urlSchemeHandlers_.emplace(name, std::move(handler));
  return true;
}

std::shared_ptr<URLSchemeHandler> WebViewConfiguration::urlSchemeHandler(const std::string& scheme) const {
  auto it = urlSchemeHandlers_.find(lowercase(scheme));
  return it == urlSchemeHandlers_.end() ? nullptr : it->second;
}

}  // namespace lumora::webkit
