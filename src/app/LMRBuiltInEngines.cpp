// Registers the built-in web view engine with the engine registry, so that the
// view controller can make it by its class name ("LMRWebViewEngine").
#include "bridge/LMRWebViewEngineRegistry.h"

#if __has_include("webview/LMRWebViewEngine.h")
#include "webview/LMRWebViewEngine.h"

namespace {

template <typename Engine>
bool registerBuiltInEngine(const char* name) {
  using Configuration = std::shared_ptr<LMRWebViewConfiguration>;
  if constexpr (requires(const lumora::ui::Rect& frame, Configuration configuration) {
                  Engine::initWithFrame(frame, configuration);
                }) {
    return LMRWebViewEngineRegistry::shared().add(
        name,
        [](const lumora::ui::Rect& frame) -> std::shared_ptr<LMRWebViewEngineProtocol> {
          return Engine::initWithFrame(frame, nullptr);
        },
        [](const lumora::ui::Rect& frame, const Configuration& configuration) -> std::shared_ptr<LMRWebViewEngineProtocol> {
          return Engine::initWithFrame(frame, configuration);
        });
  } else {
    return false;
  }
}

[[maybe_unused]] const bool registered = registerBuiltInEngine<LMRWebViewEngine>("LMRWebViewEngine");

}  // namespace
#endif
