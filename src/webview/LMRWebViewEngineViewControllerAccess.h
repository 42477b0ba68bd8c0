// What the engine and the scheme handler read from (and set on) the view
// controller: the start page, the error page and the application scheme. Kept in
// one place so that both use the same rules.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/URL.h"

namespace lmr_engine_detail {

// Where the view controller has no place for the application scheme yet.
inline std::map<const void*, std::string>& appSchemes() {
  static std::map<const void*, std::string> schemes;
  return schemes;
}
inline std::mutex& appSchemesMutex() {
  static std::mutex mutex;
  return mutex;
}

template <typename VC>
std::string startPage(const VC& vc) {
  if constexpr (requires { std::string(vc.startPage()); }) {
    std::string page(vc.startPage());
    return page.empty() ? std::string("index.html") : page;
  } else {
    return "index.html";
  }
}

template <typename VC>
std::optional<std::string> appScheme(const VC& vc) {
  if constexpr (requires { vc.appScheme(); }) {
    auto scheme = vc.appScheme();
    if constexpr (requires { scheme.has_value(); }) {
      return scheme;
    } else {
      return scheme.empty() ? std::nullopt : std::optional<std::string>(std::string(scheme));
    }
  } else {
    std::lock_guard lock(appSchemesMutex());
    auto it = appSchemes().find(&vc);
    return it == appSchemes().end() ? std::nullopt : std::optional<std::string>(it->second);
  }
}

template <typename VC>
void setAppScheme(VC& vc, const std::string& scheme) {
  if constexpr (requires { vc.setAppScheme(scheme); }) {
    vc.setAppScheme(scheme);
  } else {
    std::lock_guard lock(appSchemesMutex());
    appSchemes()[&vc] = scheme;
  }
}

// The "ErrorUrl" preference as a URL: a value with "://" as it is, otherwise the
// file of the web application it names; nothing when absent or not found.
template <typename VC>
std::optional<lumora::URL> errorURL(VC& vc) {
  if constexpr (requires { vc.errorURL(); }) {
    return vc.errorURL();
  } else {
    auto value = lumoraSettingForKey(vc.settings(), "ErrorUrl");
    if (!value || !value->is_string()) return std::nullopt;
    const std::string& text = value->template get_ref<const std::string&>();
    if (text.find("://") != std::string::npos) return lumora::URL::parse(text);
    auto delegate = vc.commandDelegate();
    auto path = delegate ? delegate->pathForResource(text) : std::nullopt;
    return path ? lumora::URL::fileURL(*path) : std::nullopt;
  }
}

}  // namespace lmr_engine_detail
