// Push messages to the page, end to end through the real program (run under Xvfb):
// a created app runs under `lumora run`; each turn
//   (a) `lumora sim push --repeat 1000` delivers a burst of 1,000 data messages, timed
//       from sending the command to the page's console line saying that its
//       onMessageReceived callback has seen all of them;
//   (b) baseline, in the same page and turn: 1,000 bridge round trips one after the
//       other (Device.getDeviceInfo), timed by the page itself.
// The rates and their ratio (median of the turns, with the range) are printed at the end.
// The burst's time includes starting the `lumora sim` process, which loads the same
// libraries as the app (WebKit, GTK, GStreamer: about 150 ms, nearly all of it the dynamic
// loader). Each turn also times a `lumora sim opened` (the client's start and one exchange
// with the app, nothing delivered); the delivery rate is the burst without that time.
#include <benchmark/benchmark.h>

#include "Spread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace {

using lumora::test::runLumora;
using lumora::test::shellQuoted;

constexpr int kBurst = 1000;
constexpr const char* kAppId = "org.lumora.bench.push";

const char* const kPage = R"(<script>
document.addEventListener('deviceready', function () {
  var seen = 0;
  function echo(total) {
    var n = 0, start = performance.now();
    function next() {
      if (n++ >= total) { console.log('echo:' + (performance.now() - start).toFixed(3)); return; }
      lumora.exec(next, next, 'Device', 'getDeviceInfo', []);
    }
    next();
  }
  FirebasePlugin.onMessageReceived(function (m) {
    if (m.cmd === 'echo') { echo(1000); return; }
    if (++seen === 1000) { console.log('burst:' + seen); seen = 0; }
  }, function (e) { console.log('fail:' + e); });
  console.log('ready');
});
</script>)";

struct App {
  lumora::test::TempDir dir;
  std::unique_ptr<lumora::test::RunningApp> running;
  std::string runtime;
  bool ok = false;
  std::string why;

  App() {
    runtime = dir.file("run");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string app = dir.file("Push");
    auto created = runLumora(runtime, "create " + shellQuoted(app) + " --id " + kAppId + " --name Push");
    if (created.status != 0) {
      why = created.out;
      return;
    }
    std::string page = dir.read("Push/www/index.html");
    page.insert(page.find("<body>") + 6, kPage);
    dir.write("Push/www/index.html", page);
    running = std::make_unique<lumora::test::RunningApp>(
        std::vector<std::string>{lumora::test::lumoraProgram(), "run", app, "--data-dir", dir.file("data")}, runtime);
    ok = running->waitForLine("[log] ready", 0, std::chrono::seconds(60)) >= 0;
    if (!ok) why = running->transcript();
  }

  // Sends a sim command and waits for a line starting with `prefix` after `after`;
  // the line's index, or -1.
  int send(const std::string& command, const std::string& prefix, int after) {
    auto sent = runLumora(runtime, std::string("sim --app ") + kAppId + " " + command);
    if (sent.status != 0) return -1;
    return running->waitForMatch([&](const std::string& l) { return l.rfind(prefix, 0) == 0; },
                                 static_cast<std::size_t>(after + 1), std::chrono::seconds(120));
  }
};

struct Turn {
  double burstPerSecond = 0, deliveryPerSecond = 0, echoPerSecond = 0, clientSeconds = 0;
};
std::vector<Turn> gTurns;

void BM_PushBurstToPage(benchmark::State& state) {
  static App app;
  if (!app.ok) {
    state.SkipWithError(("the app did not start: " + app.why).c_str());
    return;
  }
  int at = static_cast<int>(app.running->lines().size()) - 1;
  for (auto _ : state) {
    Turn turn;
    auto start = std::chrono::steady_clock::now();
    at = app.send("push '{\"id\":\"b\"}' --repeat " + std::to_string(kBurst), "[log] burst:", at);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (at < 0) {
      state.SkipWithError("the burst did not reach the page");
      return;
    }
    turn.burstPerSecond = kBurst / seconds;
    auto clientStart = std::chrono::steady_clock::now();
    if (runLumora(app.runtime, std::string("sim --app ") + kAppId + " opened").status != 0) {
      state.SkipWithError("the sim client's own exchange failed");
      return;
    }
    turn.clientSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clientStart).count();
    turn.deliveryPerSecond = kBurst / std::max(seconds - turn.clientSeconds, 1e-6);
    at = app.send("push '{\"cmd\":\"echo\"}'", "[log] echo:", at);
    if (at < 0) {
      state.SkipWithError("the echo run did not finish");
      return;
    }
    double ms = std::stod(app.running->lines()[static_cast<std::size_t>(at)].substr(11));
    turn.echoPerSecond = 1000 / (ms / 1000);
    state.SetIterationTime(seconds);
    gTurns.push_back(turn);
  }
}

BENCHMARK(BM_PushBurstToPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

using lumora::bench::Spread;
using lumora::bench::spreadOf;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::vector<double> burst, delivery, echo, client, ratio, deliveryRatio;
  for (const Turn& t : gTurns) {
    burst.push_back(t.burstPerSecond);
    delivery.push_back(t.deliveryPerSecond);
    echo.push_back(t.echoPerSecond);
    client.push_back(t.clientSeconds * 1000);
    ratio.push_back(t.burstPerSecond / t.echoPerSecond);
    deliveryRatio.push_back(t.deliveryPerSecond / t.echoPerSecond);
  }
  Spread b = spreadOf(burst), d = spreadOf(delivery), e = spreadOf(echo), c = spreadOf(client), r = spreadOf(ratio),
         dr = spreadOf(deliveryRatio);
  std::printf("push burst to onMessageReceived, sim client included: median %.0f messages/s (%.0f to %.0f)\n", b.median,
              b.low, b.high);
  std::printf("sim client's start and one exchange: median %.0f ms (%.0f to %.0f)\n", c.median, c.low, c.high);
  std::printf("push delivery to onMessageReceived: median %.0f messages/s (%.0f to %.0f)\n", d.median, d.low, d.high);
  std::printf("bridge round trips, one at a time: median %.0f /s (%.0f to %.0f)\n", e.median, e.low, e.high);
  std::printf("burst / round trips: median %.2f (%.2f to %.2f over %zu turns)\n", r.median, r.low, r.high, ratio.size());
  std::printf("delivery / round trips: median %.2f (%.2f to %.2f over %zu turns)\n", dr.median, dr.low, dr.high,
              deliveryRatio.size());
  benchmark::Shutdown();
  return 0;
}
