// Fuzzes what script can send: single command entries and command batches, from
// the JSON text through the command queue to the plugin's answer. Besides not
// crashing, what is read must read the same after being written back: JSON text
// through lmr_JSONString, and a command through its wire form (byte buffers as
// base64 included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/LMRCommandDelegateImpl.h"
#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRJSON.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace {

// Answers every command with its own arguments, as an array and as a multipart message.
class FuzzEcho : public LMRPlugin {
 public:
  void echo(const LMRInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    auto result = LMRPluginResult::messageAsMultipart(LMRCommandStatusOK, command.arguments());
    result->setKeepCallbackAsBool(command.arguments().size() % 2 == 1);
    delegate->sendPluginResult(result, command.callbackId());
    delegate->sendPluginResult(LMRPluginResult::messageAsArray(LMRCommandStatusError, command.arguments()),
                               command.callbackId());
    for (std::size_t i = 0; i < command.arguments().size(); ++i) {
      (void)command.argumentAtIndex(i, 0, LMRArgumentKind::Number);
    }
  }
};

LMR_REGISTER_PLUGIN(FuzzEcho) { actions.add("echo", &FuzzEcho::echo); }

// Swallows evaluations; sometimes answers with a batch so that nested runs happen.
class FuzzEngine : public LMRWebViewEngineProtocol {
 public:
  std::string answer;
  void loadRequest(const LMRURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<lumora::URL>&) override {}
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override {
    if (completion) completion(answer.empty() ? lumora::Value() : lumora::Value(std::exchange(answer, {})), {});
  }
  std::optional<lumora::URL> URL() const override { return std::nullopt; }
  bool canLoadRequest(const LMRURLRequest&) const override { return true; }
  void updateWithInfo(const std::map<std::string, std::any>&) override {}
  std::shared_ptr<lumora::ui::View> engineWebView() const override { return nullptr; }
};

struct World {
  std::shared_ptr<LMRViewController> controller = LMRViewController::create();
  std::shared_ptr<FuzzEngine> engine = std::make_shared<FuzzEngine>();
  World() {
    controller->setWebViewEngine(engine);
    controller->mapPluginName("echo", "FuzzEcho");
    controller->mapPluginName("missing", "NoSuchClass");
  }
};

// The command's wire form: byte buffers go back to base64 dictionaries.
lumora::Value entryOf(const LMRInvokedUrlCommand& command) {
  lumora::Value arguments = command.arguments();
  for (auto& element : arguments) {
    if (!element.is_binary()) continue;
    const auto& bytes = element.get_binary();
    element = lumora::Value{{"LMRType", "ArrayBuffer"},
                            {"data", lumora::base64Encode(bytes.data(), bytes.size())}};
  }
  lumora::Value callbackId = command.callbackId() ? lumora::Value(*command.callbackId()) : lumora::Value();
  return lumora::Value::array({callbackId, command.className(), command.methodName(), arguments});
}

void checkRoundTrips(std::string_view text) {
  auto object = lmr_JSONObject(text);
  if (!object) return;
  if (auto written = lmr_JSONString(*object)) {
    auto reread = lmr_JSONObject(*written);
    if (!reread || *reread != *object) std::abort();
  }
  auto command = LMRInvokedUrlCommand::commandFromJson(*object);
  if (!command) return;
  auto again = LMRInvokedUrlCommand::commandFromJson(entryOf(*command));
  if (!again || again->callbackId() != command->callbackId() || again->className() != command->className() ||
      again->methodName() != command->methodName() || again->arguments() != command->arguments()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: it would outlive the notification centre at exit.
  static World& world = *new World;
  lumora::LogCapture quiet;  // refusals are logged; keep the fuzzer's output readable
  std::string_view text(reinterpret_cast<const char*>(data), size);

  checkRoundTrips(text);
  // The text as one entry, as a script message carries it.
  if (auto command = LMRInvokedUrlCommand::commandFromMessageBody(lumora::Value(std::string(text)))) {
    world.controller->commandQueue()->execute(*command);
  }
  // The text as a batch, worked off by the queue; half the time the page answers the
  // first evaluation with the same batch again.
  if (size % 2 == 0) world.engine->answer = std::string(text);
  auto queue = world.controller->commandQueue();
  queue->enqueueCommandBatch(std::string(text));
  queue->executePending();
  lumora::dispatch::pumpUntil([&] { return !queue->hasQueuedBatches(); }, std::chrono::seconds(5));
  lumora::dispatch::pumpPending();
  world.engine->answer.clear();
  return 0;
}
