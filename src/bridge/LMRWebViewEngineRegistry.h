// The registry of web view engine classes: class name -> how to make an engine
// with a frame, and optionally with a frame and a WebKit configuration. The view
// controller creates its engine from here by the class name the preferences
// choose ("LumoraWebViewEngine", then "LumoraDefaultWebViewEngine", then
// "LMRWebViewEngine").
//
// An engine class registers itself from its .cpp file:
//
//   LMR_REGISTER_WEBVIEW_ENGINE(LMRWebViewEngine);
//
// which uses the constructors Class(const lumora::ui::Rect&) and, when the class
// has it, Class(const lumora::ui::Rect&, std::shared_ptr<lumora::webkit::WebViewConfiguration>).
// A class whose creation can fail (no WebKit) registers explicit factories that
// return nullptr instead:
//
//   [[maybe_unused]] static const bool registered = LMRWebViewEngineRegistry::shared().add(
//       "MyEngine", [](const lumora::ui::Rect& frame) { return MyEngine::initWithFrame(frame); });
//
// An engine that is also an LMRPlugin should in addition register for its actions
// with LMR_REGISTER_PLUGIN; the view controller registers the engine as a plugin,
// which runs its pluginInitialize.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/uikit/Geometry.h"

namespace lumora::webkit {
class WebViewConfiguration;
}

using LMRWebViewConfiguration = lumora::webkit::WebViewConfiguration;

struct LMRWebViewEngineClass {
  using FrameFactory = std::function<std::shared_ptr<LMRWebViewEngineProtocol>(const lumora::ui::Rect&)>;
  using ConfigurationFactory = std::function<std::shared_ptr<LMRWebViewEngineProtocol>(
      const lumora::ui::Rect&, const std::shared_ptr<LMRWebViewConfiguration>&)>;

  std::string name;
  FrameFactory initWithFrame;                     // required
  ConfigurationFactory initWithFrameConfiguration;  // empty when the class has no such initialiser
};

class LMRWebViewEngineRegistry {
 public:
  static LMRWebViewEngineRegistry& shared();

  // Registers (or replaces) the engine class `name`. Returns true, so that it can
  // initialise a static flag.
  bool add(std::string name, LMRWebViewEngineClass::FrameFactory initWithFrame,
           LMRWebViewEngineClass::ConfigurationFactory initWithFrameConfiguration = {});

  // Registers engine class T under `name` with its constructors (see above).
  template <typename T>
  bool registerClass(std::string name) {
    static_assert(std::is_base_of_v<LMRWebViewEngineProtocol, T>, "engines adopt LMRWebViewEngineProtocol");
    LMRWebViewEngineClass::ConfigurationFactory withConfiguration;
    if constexpr (std::is_constructible_v<T, const lumora::ui::Rect&,
                                          const std::shared_ptr<LMRWebViewConfiguration>&>) {
      withConfiguration = [](const lumora::ui::Rect& frame, const std::shared_ptr<LMRWebViewConfiguration>& c) {
        return std::static_pointer_cast<LMRWebViewEngineProtocol>(std::make_shared<T>(frame, c));
      };
    }
    return add(std::move(name),
               [](const lumora::ui::Rect& frame) {
                 return std::static_pointer_cast<LMRWebViewEngineProtocol>(std::make_shared<T>(frame));
               },
               std::move(withConfiguration));
  }

  // Removes a class; for tests.
  void remove(std::string_view name);
  // The class registered under `name`, or nothing. The copy stays valid after a removal.
  std::shared_ptr<const LMRWebViewEngineClass> classNamed(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const LMRWebViewEngineClass>, std::less<>> classes_;
};

#define LMR_REGISTER_WEBVIEW_ENGINE(Class) LMR_REGISTER_WEBVIEW_ENGINE_AS(Class, #Class)
#define LMR_REGISTER_WEBVIEW_ENGINE_AS(Class, Name) \
  LMR_REGISTER_WEBVIEW_ENGINE_AT_(Class, Name, LMR_ENGINE_CONCAT_(lmr_engineRegistered_, __COUNTER__))
#define LMR_ENGINE_CONCAT_(a, b) LMR_ENGINE_CONCAT2_(a, b)
#define LMR_ENGINE_CONCAT2_(a, b) a##b
#define LMR_REGISTER_WEBVIEW_ENGINE_AT_(Class, Name, flag) \
  [[maybe_unused]] static const bool flag = LMRWebViewEngineRegistry::shared().registerClass<Class>(Name)
