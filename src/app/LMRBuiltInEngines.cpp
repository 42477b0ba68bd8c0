// Registers the built-in web view engine with the engine registry, so that the
// view controller can make it by its class name ("LMRWebViewEngine").
#include "bridge/LMRWebViewEngineRegistry.h"
#include "webview/LMRWebViewEngine.h"

namespace {

using Configuration = std::shared_ptr<LMRWebViewConfiguration>;

[[maybe_unused]] const bool registered = LMRWebViewEngineRegistry::shared().add(
    "LMRWebViewEngine",
    [](const lumora::ui::Rect& frame) -> std::shared_ptr<LMRWebViewEngineProtocol> {
      return LMRWebViewEngine::initWithFrame(frame, nullptr);
    },
    [](const lumora::ui::Rect& frame, const Configuration& configuration) -> std::shared_ptr<LMRWebViewEngineProtocol> {
      return LMRWebViewEngine::initWithFrame(frame, configuration);
    });

}  // namespace
