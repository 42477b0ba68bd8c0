// Fuzz target "sim": the `lumora sim` line protocol. The input is taken as one
// request line as the app's socket reads it, and as the words of a `lumora sim`
// command line (split at line breaks) turned into a request. Every line must get
// one answer: a JSON object whose "ok" is true, or false with an "error" text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/sim/SimCommand.h"
#include "platform/sim/SimHandlers.h"
#include "platform/sim/SimServer.h"

namespace {

struct World {
  lumora::Device device;
  lumora::SimServer server{"org.lumora.fuzz", "/nonexistent/lumora-fuzz"};  // never started
  World() {
    lumora::addDeviceSimHandlers(server, device);
    lumora::SimApplicationHooks hooks;
    hooks.openURL = [](const lumora::URL&, const std::string&) -> std::optional<std::string> { return {}; };
    hooks.changeState = [](const std::string&) -> std::optional<std::string> { return {}; };
    hooks.memoryWarning = [] {};
    lumora::addApplicationSimHandlers(server, std::move(hooks));
  }
};

void checkAnswer(const std::string& line) {
  if (line.find('\n') != std::string::npos) std::abort();
  auto answer = lumora::parseJson(line, false);
  if (!answer || !answer->is_object()) std::abort();
  auto ok = answer->find("ok");
  if (ok == answer->end() || !ok->is_boolean()) std::abort();
  if (!ok->get<bool>()) {
    auto error = answer->find("error");
    if (error == answer->end() || !error->is_string()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: handlers refer to the device.
  static World& world = *new World;
  lumora::LogCapture quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  world.device.reset();

  if (size <= lumora::SimServer::kMaxLineLength && text.find('\n') == std::string_view::npos) {
    checkAnswer(world.server.answerLine(text));
  }

  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size() && words.size() < 64) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string error;
  if (auto request = lumora::parseSimArguments(words, &error)) {
    // Sent as the client sends it.
    checkAnswer(world.server.answerLine(request->request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  lumora::dispatch::pumpPending();
  return 0;
}
