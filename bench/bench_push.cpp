// Push messages to the page, end to end through the real program (run under Xvfb):
// a created app runs under `lumora run`; each turn
//   (a) a `push` sim command (repeat 1000) delivers a burst of 1,000 data messages, timed
//       from sending the command to the page's console line saying that its
//       onMessageReceived callback has seen all of them;
//   (b) baseline, in the same page and turn: 1,000 bridge round trips one after the
//       other (Device.getDeviceInfo), timed by the page itself.
// The rates and their ratio (median of the turns, with the range) are printed at the end.
// The burst goes to the app the way `lumora sim` sends it, through the sim socket, from
// this process: starting the `lumora sim` program loads the same libraries as the app
// (WebKit, GTK, GStreamer: about 150 ms, nearly all of it the dynamic loader), which says
// nothing about delivery. Each turn also sends a second burst through the program itself,
// which is reported apart.
#include <benchmark/benchmark.h>

#include "Spread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/SimClient.h"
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

  // Waits for a line starting with `prefix` after `after`; the line's index, or -1.
  int waitFor(const std::string& prefix, int after) {
    return running->waitForMatch([&](const std::string& l) { return l.rfind(prefix, 0) == 0; },
                                 static_cast<std::size_t>(after + 1), std::chrono::seconds(120));
  }
  // Sends a sim command through the `lumora sim` program and waits as waitFor does.
  int send(const std::string& command, const std::string& prefix, int after) {
    auto sent = runLumora(runtime, std::string("sim --app ") + kAppId + " " + command);
    if (sent.status != 0) return -1;
    return waitFor(prefix, after);
  }
  // Sends `request` over the sim socket, as the program does, and waits as waitFor does.
  int sendDirect(const lumora::Value& request, const std::string& prefix, int after) {
    auto answer = lumora::SimClient(runtime + "/lumora").send(kAppId, request);
    if (answer.status != lumora::SimAnswer::Status::Answered || !answer.answer.value("ok", false)) return -1;
    return waitFor(prefix, after);
  }
};

struct Turn {
  double deliveryPerSecond = 0, programPerSecond = 0, echoPerSecond = 0;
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
    at = app.sendDirect({{"command", "push"}, {"payload", {{"id", "b"}}}, {"repeat", kBurst}}, "[log] burst:", at);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (at < 0) {
      state.SkipWithError("the burst did not reach the page");
      return;
    }
    turn.deliveryPerSecond = kBurst / seconds;
    auto programStart = std::chrono::steady_clock::now();
    at = app.send("push '{\"id\":\"b\"}' --repeat " + std::to_string(kBurst), "[log] burst:", at);
    if (at < 0) {
      state.SkipWithError("the burst sent by `lumora sim` did not reach the page");
      return;
    }
    turn.programPerSecond = kBurst / std::chrono::duration<double>(std::chrono::steady_clock::now() - programStart).count();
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
  std::vector<double> delivery, program, echo, deliveryRatio, programRatio;
  for (const Turn& t : gTurns) {
    delivery.push_back(t.deliveryPerSecond);
    program.push_back(t.programPerSecond);
    echo.push_back(t.echoPerSecond);
    deliveryRatio.push_back(t.deliveryPerSecond / t.echoPerSecond);
    programRatio.push_back(t.programPerSecond / t.echoPerSecond);
  }
  Spread d = spreadOf(delivery), p = spreadOf(program), e = spreadOf(echo), dr = spreadOf(deliveryRatio),
         pr = spreadOf(programRatio);
  std::printf("push burst to onMessageReceived: median %.0f messages/s (%.0f to %.0f)\n", d.median, d.low, d.high);
  std::printf("the same sent by the lumora sim program: median %.0f messages/s (%.0f to %.0f)\n", p.median, p.low,
              p.high);
  std::printf("bridge round trips, one at a time: median %.0f /s (%.0f to %.0f)\n", e.median, e.low, e.high);
  std::printf("burst / round trips: median %.2f (%.2f to %.2f over %zu turns)\n", dr.median, dr.low, dr.high,
              deliveryRatio.size());
  std::printf("program burst / round trips: median %.2f (%.2f to %.2f over %zu turns)\n", pr.median, pr.low, pr.high,
              programRatio.size());
  benchmark::Shutdown();
  return 0;
}
