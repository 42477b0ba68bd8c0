// Proves the benchmark harness: decoding the JSON text of a command batch.
#include <benchmark/benchmark.h>

#include "platform/foundation/Value.h"

namespace {

// Text for 10 or 1,000 commands is built once before the timed loop, so the figures leave out its
// construction.
std::string commandBatch(int commands) {
  std::string text = "[";
  for (int i = 0; i < commands; ++i) {
    // No comma before the first entry; zero commands give "[]".
    if (i) text += ",";
    text += R"(["Device)" + std::to_string(i) + R"(","Device","getDeviceInfo",[1,"two",{"three":3.0},true,null]])";
  }
  return text + "]";
}

void BM_DecodeCommandBatch(benchmark::State& state) {
  std::string text = commandBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = lumora::parseJson(text, false);
    // Keeps the otherwise unused result from being optimised away; its destruction each pass is
    // timed too.
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeCommandBatch)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
