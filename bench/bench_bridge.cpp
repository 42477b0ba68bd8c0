// The command bridge's hot paths: dispatching commands to plugin actions, decoding
// command batches, and turning results into the native-callback script text.
#include <benchmark/benchmark.h>

#include "bridge/LMRCommandDelegateImpl.h"
#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRJSON.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"

namespace {

// Its actions do nothing but add to a counter, so the time measured around them is the bridge's
// own cost and not a plugin's work.
class BenchNoOp : public LMRPlugin {
 public:
  void noop(const LMRInvokedUrlCommand&) { ++calls; }
  void getDeviceInfo(const LMRInvokedUrlCommand&) { ++calls; }
  std::uint64_t calls = 0;
};

LMR_REGISTER_PLUGIN(BenchNoOp) {
  actions.add("noop", &BenchNoOp::noop);
  actions.add("getDeviceInfo", &BenchNoOp::getDeviceInfo);
}

// A batch of typical small commands, about `bytes` long.
std::string commandBatch(std::size_t bytes) {
  std::string text = "[";
  // The size is tested before each command is added, so the text ends at or just past `bytes`,
  // never short of it. The index gives each command its own callback id: Device0, Device1 and so
  // on.
  for (int i = 0; text.size() < bytes; ++i) {
    if (i) text += ",";
    text += R"(["Device)" + std::to_string(i) +
            R"(","Device","getDeviceInfo",[1,"two",{"three":3.5,"four":[true,false,null]},"a somewhat longer text argument"]])";
  }
  return text + "]";
}

void BM_ExecuteNoOpCommand(benchmark::State& state) {
  auto controller = LMRViewController::create();
  controller->mapPluginName("noop", "BenchNoOp");
  auto queue = controller->commandQueue();
  std::vector<LMRInvokedUrlCommand> commands;
  // Made before the timing, so that building commands is not counted as dispatch.
  for (int i = 0; i < 64; ++i) {
    commands.emplace_back(lumora::Value::array({i, "x"}), "NoOp" + std::to_string(i), "NoOp", "noop");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 64 commands (63 & 63 is 63, 64 & 63 is 0). It works
    // because 64 is a power of two, so the count above and the mask must change together.
    bool called = queue->execute(commands[i++ & 63]);
    benchmark::DoNotOptimize(called);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ExecuteNoOpCommand);

// What the queue does with a batch before running it: decode the text and build
// every command (byte-buffer arguments included).
void BM_DecodeCommandBatch1MB(benchmark::State& state) {
  std::string text = commandBatch(1 << 20);
  std::size_t commands = 0;
  for (auto _ : state) {
    // Parsed anew in every iteration, because the loop below moves the entries out and leaves the
    // batch used up.
    auto batch = lmr_JSONObject(text);
    // Reset for each batch, so that the counter reported at the end is the commands of one batch
    // and not a sum over the iterations.
    commands = 0;
    for (auto& entry : batch->get_ref<lumora::Value::array_t&>()) {
      auto command = LMRInvokedUrlCommand::commandFromJson(std::move(entry));
      commands += command.has_value();
    }
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_DecodeCommandBatch1MB)->Unit(benchmark::kMillisecond);

// The bare JSON parse of the same text, for comparison.
void BM_BareJsonParse1MB(benchmark::State& state) {
  std::string text = commandBatch(1 << 20);
  for (auto _ : state) {
    auto value = lumora::Value::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParse1MB)->Unit(benchmark::kMillisecond);

// A 1 MB batch through the queue: enqueued, decoded in the background, run in slices.
void BM_QueueRunsBatch1MB(benchmark::State& state) {
  auto controller = LMRViewController::create();
  // Sends the batch's "Device" commands to the counting plugin above.
  controller->mapPluginName("device", "BenchNoOp");
  auto queue = controller->commandQueue();
  std::string text = commandBatch(1 << 20);
  for (auto _ : state) {
    queue->enqueueCommandBatch(text);
    queue->executePending();
    // Waits until the queue has no batches left, so that an iteration covers a batch's decoding
    // and running, and batches do not pile up.
    lumora::dispatch::pumpUntil([&] { return !queue->hasQueuedBatches(); }, std::chrono::seconds(30));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Wall-clock time, since the decoding happens off this thread and its CPU time would miss that.
BENCHMARK(BM_QueueRunsBatch1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeSmallResult(benchmark::State& state) {
  auto string = LMRPluginResult::messageAsString(LMRCommandStatusOK, "ok");
  auto dict = LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, {{"state", "connected"}, {"number", 12}});
  dict->setKeepCallbackAsBool(true);
  // Plain pointers: `string` and `dict` own the results and must outlive the loop.
  const LMRPluginResult* results[] = {string.get(), dict.get()};
  std::size_t i = 0;
  for (auto _ : state) {
    // Even turns encode the string, odd ones the dictionary, so the time reported is the mean of
    // the two.
    std::string script = LMRCommandDelegateImpl::nativeCallbackScript(*results[i++ & 1], "CallState12345");
    benchmark::DoNotOptimize(script);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeSmallResult);

}  // namespace

BENCHMARK_MAIN();
