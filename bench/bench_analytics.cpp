// Analytics events logged per second through the reporter (the service's rules,
// then one JSON line appended to the events file), beside writing the same JSON
// lines to a file directly, in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/firebase/Analytics.h"
#include "platform/firebase/FirebaseFiles.h"

namespace {

namespace fs = std::filesystem;

const lumora::Value& parameters() {
  static const lumora::Value params = {
      {"item_id", "SKU_123"}, {"item_name", "Blue shoes"}, {"price", 59.5}, {"quantity", 2}, {"currency", "EUR"}};
  return params;
}

std::string scratchFile(const char* name) {
  char pattern[] = "/tmp/lumora-bench-XXXXXX";
  const char* folder = mkdtemp(pattern);
  return std::string(folder ? folder : "/tmp") + "/" + name;
}

void BM_LogEventThroughTheReporter(benchmark::State& state) {
  const std::string file = scratchFile("events.jsonl");
  lumora::firebase::LocalAnalytics analytics(file, "");
  for (auto _ : state) analytics.logEvent("add_to_cart", parameters());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  fs::remove_all(fs::path(file).parent_path());
}
BENCHMARK(BM_LogEventThroughTheReporter);

// The same line (time, session, name, parameters) made and written with one
// write() to a file held open: what any recorder has to do at least.
void BM_WriteTheSameLinesDirectly(benchmark::State& state) {
  const std::string file = scratchFile("direct.jsonl");
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const std::int64_t session = lumora::firebase::nowMillis() / 1000;
  for (auto _ : state) {
    lumora::Value line = {
        {"time", lumora::firebase::nowMillis()}, {"session", session}, {"name", "add_to_cart"}, {"params", parameters()}};
    std::string text = lumora::toJson(line).value_or("{}");
    text += '\n';
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
  }
  ::close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  fs::remove_all(fs::path(file).parent_path());
}
BENCHMARK(BM_WriteTheSameLinesDirectly);

}  // namespace

BENCHMARK_MAIN();
