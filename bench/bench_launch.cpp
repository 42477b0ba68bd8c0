// Launch and memory of the real program, end to end (run under Xvfb):
//   Launch   in turns: (a) `lumora run examples/hello` from process start to the page's
//            "deviceready" console line; (b) baseline: a plain WebKitGTK window (this
//            program again, with --plain-window) loading the same page, from process
//            start to the same event. Resident memory of each, 1 s after the event: the
//            process alone and with its descendants (WebKit's web and network processes).
//   Flood    a created app whose page fires 100,000 commands in one loop without waiting
//            (Device.getDeviceInfo), three times: every command must be answered; the
//            app's resident memory is read before and 10 s after each round (a web
//            content process gives back the page's garbage only at an idle collection).
// The medians of the turns with their range are printed at the end.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Spread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace {

using lumora::bench::spreadOf;
using lumora::test::RunningApp;

constexpr int kFlood = 100000;
constexpr int kFloodRounds = 3;
constexpr const char* kFloodAppId = "org.lumora.bench.flood";

std::string helloPage() { return std::string(LUMORA_SOURCE_DIR) + "/examples/hello/www/index.html"; }

std::string selfProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Resident kilobytes of `pid` ("VmRSS" in its status), 0 when it is gone.
long residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Resident kilobytes of `pid` and every process below it.
long treeResidentKB(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
  }
  long total = 0;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    total += residentKB(p);
    for (pid_t child : children[p]) todo.push_back(child);
  }
  return total;
}

// One runtime folder for every program this run starts: helpers that the first one
// starts (the accessibility bus) keep their sockets there and outlive it.
const std::string& runtimeFolder() {
  static lumora::test::TempDir* dir = new lumora::test::TempDir;
  static const std::string runtime = [] {
    std::string path = dir->file("run");
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return path;
  }();
  return runtime;
}

// Lets a started program settle before its memory is read.
void settle(int seconds = 1) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

struct LaunchTurn {
  double ours = 0, plain = 0;                    // seconds to deviceready
  long oursKB = 0, plainKB = 0, oursTreeKB = 0, plainTreeKB = 0;
};
std::vector<LaunchTurn> gLaunch;

struct Started {
  double seconds = -1;
  long kb = 0, treeKB = 0;
  std::string why;
};

Started startAndMeasure(std::vector<std::string> args, const std::string& readyLine, const std::string& runtime) {
  Started out;
  auto begin = std::chrono::steady_clock::now();
  RunningApp app(std::move(args), runtime);
  if (app.waitForLine(readyLine, 0, std::chrono::seconds(60)) < 0) {
    out.why = app.transcript();
    return out;
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  settle();
  out.kb = residentKB(app.pid());
  out.treeKB = treeResidentKB(app.pid());
  return out;
}

void BM_LaunchInTurns(benchmark::State& state) {
  lumora::test::TempDir dir;
  const std::string& runtime = runtimeFolder();
  gLaunch.clear();
  for (auto _ : state) {
    LaunchTurn turn;
    Started plain = startAndMeasure({selfProgram(), "--plain-window", "file://" + helloPage()}, "deviceready", runtime);
    Started ours = startAndMeasure({lumora::test::lumoraProgram(), "run", std::string(LUMORA_SOURCE_DIR) + "/examples/hello",
                                    "--data-dir", dir.file("data")},
                                   "[log] deviceready", runtime);
    if (plain.seconds < 0 || ours.seconds < 0) {
      state.SkipWithError(("no deviceready: " + plain.why + ours.why).c_str());
      return;
    }
    state.SetIterationTime(ours.seconds);
    gLaunch.push_back({ours.seconds, plain.seconds, ours.kb, plain.kb, ours.treeKB, plain.treeKB});
  }
}

const char* const kFloodPage = R"(<script>
document.addEventListener('deviceready', function () {
  function flood(total) {
    var answered = 0, failed = 0, start = performance.now();
    function done() {
      if (++answered === total) console.log('flood:' + answered + ':' + failed + ':' + (performance.now() - start).toFixed(0));
    }
    function fail() { failed++; done(); }
    for (var i = 0; i < total; i++) lumora.exec(done, fail, 'Device', 'getDeviceInfo', []);
  }
  FirebasePlugin.onMessageReceived(function (m) { if (m.cmd === 'flood') flood(m.n | 0); },
                                   function (e) { console.log('fail:' + e); });
  console.log('ready');
});
</script>)";

struct FloodRound {
  double seconds = 0;
  int answered = 0, failed = 0;
  long kbAfter = 0, treeKBAfter = 0;
};
long gFloodStartKB = 0, gFloodStartTreeKB = 0;
std::vector<FloodRound> gFlood;

void BM_FloodMemory(benchmark::State& state) {
  lumora::test::TempDir dir;
  const std::string& runtime = runtimeFolder();
  std::string app = dir.file("Flood");
  auto created = lumora::test::runLumora(runtime, "create " + lumora::test::shellQuoted(app) + " --id " +
                                                      kFloodAppId + " --name Flood");
  if (created.status != 0) {
    state.SkipWithError(created.out.c_str());
    return;
  }
  std::string page = dir.read("Flood/www/index.html");
  page.insert(page.find("<body>") + 6, kFloodPage);
  dir.write("Flood/www/index.html", page);
  RunningApp running({lumora::test::lumoraProgram(), "run", app, "--data-dir", dir.file("data")}, runtime);
  int at = running.waitForLine("[log] ready", 0, std::chrono::seconds(60));
  if (at < 0) {
    state.SkipWithError(("the app did not start: " + running.transcript()).c_str());
    return;
  }
  settle();
  gFloodStartKB = residentKB(running.pid());
  gFloodStartTreeKB = treeResidentKB(running.pid());
  gFlood.clear();
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto sent = lumora::test::runLumora(runtime, std::string("sim --app ") + kFloodAppId + " push '{\"cmd\":\"flood\",\"n\":" +
                                                     std::to_string(kFlood) + "}'");
    if (sent.status != 0) {
      state.SkipWithError(sent.out.c_str());
      return;
    }
    at = running.waitForPrefix("[log] flood:", static_cast<std::size_t>(at + 1), std::chrono::minutes(10));
    if (at < 0) {
      state.SkipWithError(("not every command was answered: " + running.transcript().substr(0, 4000)).c_str());
      return;
    }
    FloodRound round;
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::sscanf(running.line(at).c_str(), "[log] flood:%d:%d", &round.answered, &round.failed);
    // The web content process gives back the page's garbage only at its next full
    // collection, which an idle page gets after several seconds.
    settle(10);
    round.kbAfter = residentKB(running.pid());
    round.treeKBAfter = treeResidentKB(running.pid());
    state.SetIterationTime(round.seconds);
    gFlood.push_back(round);
  }
}

BENCHMARK(BM_LaunchInTurns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_FloodMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFloodRounds);

void printSpread(const char* name, std::vector<double> values, const char* unit, const char* note) {
  auto s = spreadOf(std::move(values));
  std::printf("%-44s median %.2f%s (%.2f to %.2f)%s\n", name, s.median, unit, s.low, s.high, note);
}

// The plain window: the same page in a bare WebKitWebView; prints "deviceready" when
// the page's document hears it.
int plainWindow(const char* url) {
  gtk_init();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     std::printf("deviceready\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      "document.addEventListener('deviceready', function () { window.webkit.messageHandlers.bench.postMessage(1); });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, url);
  while (true) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--plain-window") == 0) return plainWindow(argv[2]);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench_launch needs a display: run it under xvfb-run -a\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!gLaunch.empty()) {
    std::vector<double> ours, plain, ratio, rss, rssRatio, tree, treeRatio, plainRss, plainTree;
    for (const auto& t : gLaunch) {
      ours.push_back(t.ours * 1e3);
      plain.push_back(t.plain * 1e3);
      ratio.push_back(t.ours / t.plain);
      rss.push_back(t.oursKB / 1024.0);
      plainRss.push_back(t.plainKB / 1024.0);
      rssRatio.push_back(static_cast<double>(t.oursKB) / static_cast<double>(t.plainKB));
      tree.push_back(t.oursTreeKB / 1024.0);
      plainTree.push_back(t.plainTreeKB / 1024.0);
      treeRatio.push_back(static_cast<double>(t.oursTreeKB) / static_cast<double>(t.plainTreeKB));
    }
    std::printf("\nover %zu turns:\n", gLaunch.size());
    printSpread("launch to deviceready, lumora run", ours, " ms", "");
    printSpread("launch to deviceready, plain window", plain, " ms", "");
    printSpread("launch ratio, ours / plain", ratio, "", ", target <= 1.2");
    printSpread("resident, lumora run", rss, " MB", "");
    printSpread("resident, plain window", plainRss, " MB", "");
    printSpread("resident ratio, ours / plain", rssRatio, "", "");
    printSpread("resident with web processes, lumora run", tree, " MB", "");
    printSpread("resident with web processes, plain window", plainTree, " MB", "");
    printSpread("resident ratio with web processes", treeRatio, "", "");
  }
  if (!gFlood.empty()) {
    std::printf("\nflood of %d commands: resident at start %.1f MB (with web processes %.1f MB)\n", kFlood,
                gFloodStartKB / 1024.0, gFloodStartTreeKB / 1024.0);
    for (std::size_t i = 0; i < gFlood.size(); ++i) {
      const auto& r = gFlood[i];
      std::printf("  round %zu: %d answered (%d as failures) in %.2f s; resident after %.1f MB (%.2f of start), with web "
                  "processes %.1f MB (%.2f of start)\n",
                  i + 1, r.answered, r.failed, r.seconds, r.kbAfter / 1024.0,
                  static_cast<double>(r.kbAfter) / static_cast<double>(gFloodStartKB), r.treeKBAfter / 1024.0,
                  static_cast<double>(r.treeKBAfter) / static_cast<double>(gFloodStartTreeKB));
    }
  }
  benchmark::Shutdown();
  return 0;
}
