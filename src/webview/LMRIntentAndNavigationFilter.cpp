/*
 * Sorts each navigation into load, hand to the system or refuse, using two allow lists built from
 * config.xml. Parsing fills two vectors of patterns, and the end of the document turns them into
 * the lists that filterUrl asks. The engine's hook passes that answer to the static overload,
 * which opens the URL or logs the refusal and returns true only for a navigation to load.
 */
#include "webview/LMRIntentAndNavigationFilter.h"

#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"

LMR_REGISTER_PLUGIN(LMRIntentAndNavigationFilter) {}

namespace {

constexpr int kNavigationTypeLinkActivated = 0;
constexpr int kNavigationTypeOther = -1;

}  // namespace

void LMRIntentAndNavigationFilter::pluginInitialize() {
  // Without a view controller nothing is parsed, both list pointers stay null and filterUrl
  // answers LMRFilterValueNoneAllowed for every URL.
  if (!viewController()) return;
  auto bundle = lumora::Bundle::mainBundle();
  parseSettingsWithParser(bundle ? configFilePath(*bundle) : std::nullopt, *this);
}

void LMRIntentAndNavigationFilter::parserDidStartDocument(LMRXMLParser&) {
  // Pages of the app itself always load: file URLs, and the URLs of the application
  // scheme when the engine serves the app under one (it has told the view
  // controller by now: the engine is set up before any start-up plugin).
  allowNavigations_ = {"file://"};
  if (auto viewController = this->viewController()) {
    if (const auto& scheme = viewController->appScheme()) allowNavigations_.push_back(*scheme + "://");
  }
  // The navigation entries were replaced above; clearing these too keeps a second parse from
  // adding to the first one's.
  allowIntents_.clear();
}

void LMRIntentAndNavigationFilter::didStartElement(LMRXMLParser&, const std::string& elementName,
                                                   const LMRXMLAttributes& attributes) {
  // Chosen before "href" is looked up, so only the two allow elements are reported for lacking
  // one.
  std::vector<std::string>* entries = nullptr;
  if (elementName == "allow-navigation") {
    entries = &allowNavigations_;
  } else if (elementName == "allow-intent") {
    entries = &allowIntents_;
  } else {
    return;
  }
  const std::string* href = LMRXMLAttribute(attributes, "href");
  if (!href) {
    lumora::logf("ERROR <{}> without href ignored", elementName);
    return;
  }
  entries->push_back(*href);
}

void LMRIntentAndNavigationFilter::parserDidEndDocument(LMRXMLParser&) {
  // Built only now, when all entries are known; before the first parse ends both pointers are
  // null.
  allowIntentsList_ = std::make_shared<LMRAllowList>(allowIntents_);
  allowNavigationsList_ = std::make_shared<LMRAllowList>(allowNavigations_);
}

LMRIntentAndNavigationFilterValue LMRIntentAndNavigationFilter::filterUrl(
    const lumora::URL& url, const LMRAllowList* allowIntentsList,
    const LMRAllowList* navigationsAllowList) {
  // Asked first, so a URL that matches both lists loads in the web view and isn't opened outside.
  if (navigationsAllowList && navigationsAllowList->URLIsAllowed(url, false)) {
    return LMRFilterValueNavigationAllowed;
  }
  if (allowIntentsList && allowIntentsList->URLIsAllowed(url, false)) {
    return LMRFilterValueIntentAllowed;
  }
  return LMRFilterValueNoneAllowed;
}

LMRIntentAndNavigationFilterValue LMRIntentAndNavigationFilter::filterUrl(const lumora::URL& url) const {
  return filterUrl(url, allowIntentsList_.get(), allowNavigationsList_.get());
}

bool LMRIntentAndNavigationFilter::shouldOpenURLRequest(const LMRNavigationRequest& request,
                                                        int navigationType) {
  if (navigationType == kNavigationTypeLinkActivated) return true;
  return navigationType == kNavigationTypeOther && request.mainDocumentURL &&
         request.mainDocumentURL->absoluteString() == request.url.absoluteString();
}

bool LMRIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const LMRNavigationRequest& request, int navigationType,
    LMRIntentAndNavigationFilterValue filterValue) {
  switch (filterValue) {
    case LMRFilterValueNavigationAllowed:
      return true;
    case LMRFilterValueIntentAllowed:
      if (shouldOpenURLRequest(request, navigationType)) {
        lumora::ui::Application::sharedApplication().openURL(request.url, lumora::Value::object());
      }
      // False whether or not the URL was opened: an intent entry never lets the web view load it.
      // A request that fails the test above is dropped without a log line.
      return false;
    case LMRFilterValueNoneAllowed:
      break;
  }
  const std::string& url = request.url.absoluteString();
  lumora::logf("ERROR Internal navigation rejected - <allow-navigation> not set for url='{}'", url);
  // Either kind of entry could have let a tapped link through, so both missing ones are logged.
  if (navigationType == kNavigationTypeLinkActivated) {
    lumora::logf("ERROR External navigation rejected - <allow-intent> not set for url='{}'", url);
  }
  return false;
}

bool LMRIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const LMRNavigationRequest& request, int navigationType) {
  return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.url));
}
