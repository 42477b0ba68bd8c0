// A callable round trip to the embedded runner (hand-over to its worker thread,
// the call protocol in JavaScriptCore, JSON in and out, the answer back) beside a
// bare JavaScriptCore call of the same function, in the same run.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/firebase/Functions.h"

namespace {

constexpr const char* kSource = "exports.add = (data) => ({ sum: data.a + data.b });\n";

void BM_CallableRoundTripToTheEmbeddedRunner(benchmark::State& state) {
  char pattern[] = "/tmp/lumora-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
  std::ofstream(folder + "/index.js") << kSource;
  lumora::firebase::EmbeddedFunctions functions(folder + "/index.js");
  const lumora::Value data = {{"a", 2}, {"b", 3}};
  for (auto _ : state) {
    std::promise<lumora::firebase::FunctionsResult> promise;
    auto answer = promise.get_future();
    functions.callWithAuth("add", data, nullptr,
                           [&promise](lumora::firebase::FunctionsResult result) { promise.set_value(std::move(result)); });
    auto result = answer.get();
    if (result.error || result.data["sum"] != 5) state.SkipWithError("wrong answer");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CallableRoundTripToTheEmbeddedRunner)->UseRealTime();

void BM_BareJavaScriptCoreCall(benchmark::State& state) {
  JSCContext* context = jsc_context_new();
  g_autoptr(JSCValue) loaded = jsc_context_evaluate(context, "var exports = {};" "exports.add = (data) => ({ sum: data.a + data.b });", -1);
  for (auto _ : state) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, "JSON.stringify(exports.add({a: 2, b: 3}))", -1);
    g_autofree char* text = jsc_value_to_string(value);
    benchmark::DoNotOptimize(text);
  }
  g_object_unref(context);
}
BENCHMARK(BM_BareJavaScriptCoreCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
