// A callable round trip to the embedded runner (hand-over to its worker thread, the
// call protocol in JavaScriptCore, JSON in and out, the answer back), and the first
// call of a new runner (what a call after a deadline pays again), beside a bare
// JavaScriptCore call of the same function, in the same run.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/firebase/Functions.h"

namespace {

constexpr const char* kSource = "exports.add = (data) => ({ sum: data.a + data.b });\n";

struct Folder {
  Folder() {
    char pattern[] = "/tmp/lumora-bench-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(path + "/index.js") << kSource;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string script() const { return path + "/index.js"; }
  std::string path;
};

bool callAdd(lumora::firebase::EmbeddedFunctions& functions) {
  static const lumora::Value data = {{"a", 2}, {"b", 3}};
  std::promise<lumora::firebase::FunctionsResult> promise;
  auto answer = promise.get_future();
  functions.callWithAuth("add", data, nullptr,
                         [&promise](lumora::firebase::FunctionsResult result) { promise.set_value(std::move(result)); });
  auto result = answer.get();
  return !result.error && result.data["sum"] == 5;
}

void BM_CallableRoundTripToTheEmbeddedRunner(benchmark::State& state) {
  Folder folder;
  lumora::firebase::EmbeddedFunctions functions(folder.script());
  if (!callAdd(functions)) state.SkipWithError("wrong answer");  // started and loaded outside the timing
  for (auto _ : state) {
    if (!callAdd(functions)) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_CallableRoundTripToTheEmbeddedRunner)->UseRealTime();

void BM_FirstCallOfANewRunner(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    lumora::firebase::EmbeddedFunctions functions(folder.script());
    if (!callAdd(functions)) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_FirstCallOfANewRunner)->UseRealTime();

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
