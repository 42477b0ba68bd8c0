// The built-in engine end to end in a real WebKitGTK web view (run under Xvfb):
//   RoundTrips           in turns within each iteration:
//                        (a) lumora.exec -> native echo action -> success callback, one at a time
//                        (b) the same with 100 commands outstanding: each answer sends
//                            the next command
//                        (b') waves: 100 commands sent together, the next 100 once all
//                            have answered
//                        (c) baseline without our code: postMessage answered by one
//                            webkit_web_view_evaluate_javascript, one at a time
//                        (c') the baseline carrying the bridge's wire form: the command
//                            entry as JSON text, answered by a callback call of the same
//                            length whose result is read back
//                        (r) the raw exchange in one step: postMessage to a handler with
//                            a reply, whose promise the native side resolves
//   Bytes64MB            in turns: 64 MB answered to a callback as an ArrayBuffer, as byte
//                        buffers go now (the bytes fetched apart) and in the base64 text
//                        form they took before (decoded by the script module), from the
//                        command to the callback holding the ArrayBuffer; baseline: the
//                        raw page fetching the same 64 MB from a custom scheme whose
//                        handler answers from memory (a GMemoryInputStream over the
//                        bytes), or evaluating the bytes as base64 text that the page
//                        decodes with Uint8Array.fromBase64, whichever is faster in the
//                        turn, from the evaluation that starts it to the ArrayBuffer
//   LaunchToDeviceReady  view controller, engine and page load until "deviceready"
//   RawLaunch            a plain WebKitWebView loading the same page until "deviceready"
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include "Spread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <string>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRPluginResult.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/ByteBuffer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "webview/LMRWebViewEngine.h"

namespace {

const std::shared_ptr<const lumora::ByteBuffer>& sixtyFourMegabytes();

class BenchEcho : public LMRPlugin {
 public:
  void echo(const LMRInvokedUrlCommand& command) {
    auto result = std::make_shared<LMRPluginResult>(LMRCommandStatusOK, command.argumentAtIndex(0));
    commandDelegate()->sendPluginResult(result, command.callbackId());
  }
  // 64 MB: as a byte buffer, or (argument "text") as the base64 byte-buffer object.
  void bytes(const LMRInvokedUrlCommand& command) {
    auto result = LMRPluginResult::messageAsByteBuffer(LMRCommandStatusOK, sixtyFourMegabytes());
    if (command.argumentAtIndex(0, "") == "text") {
      // The message the script module decoded before byte buffers went apart.
      result = std::make_shared<LMRPluginResult>(LMRCommandStatusOK, *lumora::parseJson(*result->argumentsAsJSON()));
    }
    commandDelegate()->sendPluginResult(result, command.callbackId());
  }
};
LMR_REGISTER_PLUGIN(BenchEcho) {
  actions.add("echo", &BenchEcho::echo);
  actions.add("bytes", &BenchEcho::bytes);
}

constexpr int kRoundTrips = 500;

const char* kPage = R"(<!doctype html><html><head><meta charset='utf-8'><title>start</title>
<script src='lumora.js'></script><script>
var runs = 0;
function fail(e) { document.title = 'failed ' + e; }
function finish() { document.title = 'done' + (++runs); }
function runSequential(total) {
  var n = 0;
  function next() { if (n++ >= total) { finish(); return; } lumora.exec(next, fail, 'Echo', 'echo', [n]); }
  next();
}
function runParallel(total, inFlight) {
  var started = 0, finished = 0;
  function one() {
    if (started >= total) return;
    started++;
    lumora.exec(function () { if (++finished === total) finish(); else one(); }, fail, 'Echo', 'echo', [started]);
  }
  for (var i = 0; i < inFlight; i++) one();
}
// Waves: `inFlight` commands issued together, the next wave once all have answered.
function runWaves(total, inFlight) {
  var started = 0, finished = 0;
  function wave() {
    var size = Math.min(inFlight, total - started);
    var answered = 0;
    function done() { finished++; if (++answered < size) return; if (finished === total) finish(); else wave(); }
    for (var i = 0; i < size; i++) lumora.exec(done, fail, 'Echo', 'echo', [++started]);
  }
  wave();
}
function runRaw(total) {
  var n = 0;
  window.rawCallback = function (value) {
    if (++n >= total) { finish(); return; }
    window.webkit.messageHandlers.raw.postMessage(n);
  };
  window.webkit.messageHandlers.raw.postMessage(0);
}
// One step: the handler's reply resolves the promise that postMessage returned.
function runRawReply(total) {
  var n = 0;
  function next(value) {
    if (++n >= total) { finish(); return; }
    window.webkit.messageHandlers.rawReply.postMessage(n).then(next, fail);
  }
  window.webkit.messageHandlers.rawReply.postMessage(0).then(next, fail);
}
// The same, with what our bridge must carry: a command entry as JSON text, answered
// by a callback call of the bridge's length whose result is read back.
function runRawWire(total) {
  var n = 0;
  window.rawWireCallback = function (id, status, value) {
    if (++n >= total) { finish(); return ''; }
    window.webkit.messageHandlers.rawWire.postMessage(JSON.stringify(['Echo' + n, 'Echo', 'echo', [n]]));
    return '';
  };
  window.webkit.messageHandlers.rawWire.postMessage(JSON.stringify(['Echo0', 'Echo', 'echo', [0]]));
}
// 64 MB answered as an ArrayBuffer; `form` "text" asks for the base64 form.
function runBytes(form) {
  lumora.exec(function (buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== 64 * 1024 * 1024 || new Uint8Array(buffer)[1] !== 131) {
      fail('bytes');
      return;
    }
    finish();
  }, fail, 'Echo', 'bytes', [form]);
}
// The raw way: 64 MB fetched from a custom scheme answered from memory.
function runRawBytes() {
  fetch('rawbytes://localhost/x').then(function (r) { return r.arrayBuffer(); }).then(function (buffer) {
    if (buffer.byteLength !== 64 * 1024 * 1024 || new Uint8Array(buffer)[1] !== 131) { fail('raw bytes'); return; }
    finish();
  }, fail);
}
// The other raw way: the bytes as base64 text in an evaluation, decoded natively.
function rawBase64(text) {
  var buffer = Uint8Array.fromBase64(text).buffer;
  if (buffer.byteLength !== 64 * 1024 * 1024 || new Uint8Array(buffer)[1] !== 131) { fail('raw base64'); return; }
  finish();
}
document.addEventListener('deviceready', function () { document.title = 'ready'; });
</script></head><body></body></html>)";

struct Fixture {
  std::string folder;
  std::shared_ptr<LMRViewController> viewController;
  std::shared_ptr<LMRWebViewEngine> engine;
  GtkWidget* window = nullptr;
  // The raw web view.
  WebKitWebContext* rawContext = nullptr;
  WebKitWebView* raw = nullptr;
  GtkWidget* rawWindow = nullptr;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    char pattern[] = "/tmp/lumora-bench-XXXXXX";
    fx->folder = mkdtemp(pattern);
    std::filesystem::create_directories(fx->folder + "/App.bundle/www");
    std::ifstream module(LUMORA_SOURCE_DIR "/js/lumora.js");
    std::ofstream(fx->folder + "/App.bundle/www/lumora.js")
        << std::string(std::istreambuf_iterator<char>(module), std::istreambuf_iterator<char>());
    std::ofstream(fx->folder + "/App.bundle/www/index.html") << kPage;
    std::ofstream(fx->folder + "/App.bundle/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>org.lumora.bench</string></dict></plist>";
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(fx->folder + "/App.bundle"));
    return fx;
  }();
  return *f;
}

std::string pageURL() { return "file://" + fixture().folder + "/App.bundle/www/index.html"; }

const char* titleOf(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

// Runs the main loop until the web view's title is `title` (false after 60 s).
bool pumpUntilTitle(WebKitWebView* view, const std::string& title) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (title != titleOf(view)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

GtkWidget* showInWindow(GtkWidget* child) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

// Our stack: view controller, engine, echo plugin, the page loaded to "deviceready".
void launchEngine() {
  Fixture& f = fixture();
  if (f.window) gtk_window_destroy(GTK_WINDOW(f.window));
  f.viewController = LMRViewController::create();
  f.viewController->mapPluginName("echo", "BenchEcho");
  f.engine = LMRWebViewEngine::initWithFrame(lumora::ui::Rect(0, 0, 400, 600));
  f.viewController->setWebViewEngine(f.engine);
  f.viewController->registerPluginWithClassName(f.engine, "LMRWebViewEngine");
  f.window = showInWindow(f.engine->webView()->widget());
  f.engine->loadRequest(LMRURLRequest{*lumora::URL::parse(pageURL())});
}

WebKitWebView* engineView() { return fixture().engine->webView()->webKitWebView(); }

void rawMessage(WebKitUserContentManager*, JSCValue* value, gpointer view) {
  char* json = jsc_value_to_json(value, 0);
  std::string script = std::string("rawCallback(") + (json ? json : "null") + ")";
  g_free(json);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void rawWireMessage(WebKitUserContentManager*, JSCValue* value, gpointer view) {
  char* text = jsc_value_to_string(value);
  std::string entry = text ? text : "";
  g_free(text);
  // The callback id and the argument, cut out of the entry without a JSON reader.
  std::string id = entry.substr(2, entry.find('"', 2) - 2);
  std::string argument = entry.substr(entry.rfind('[') + 1);
  argument.resize(argument.find(']'));
  std::string script = "window.rawWireCallback('" + id + "',1," + argument + ",0, 0)";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        if (JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
          g_object_unref(answer);
      },
      nullptr);
}

gboolean rawReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), jsc_value_to_double(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The 64 MB the byte benchmarks answer (the plugin's and the raw scheme's are alike).
const std::shared_ptr<const lumora::ByteBuffer>& sixtyFourMegabytes() {
  static const auto data = [] {
    auto buffer = std::make_shared<lumora::ByteBuffer>(64u << 20);
    for (std::size_t i = 0; i < buffer->capacity(); ++i) buffer->end()[i] = static_cast<std::uint8_t>(i * 131);
    buffer->didWrite(buffer->capacity());
    return std::shared_ptr<const lumora::ByteBuffer>(buffer);
  }();
  return data;
}

// "rawbytes": the 64 MB answered from memory, as plain WebKitGTK does it.
void rawBytesRequest(WebKitURISchemeRequest* request, gpointer) {
  const auto& data = sixtyFourMegabytes();
  GBytes* bytes = g_bytes_new_static(data->data(), data->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A plain WebKitWebView with the "raw", "rawWire" and "rawReply" message handlers and the
// "rawbytes" scheme, loading the same page.
void launchRaw() {
  Fixture& f = fixture();
  if (f.rawWindow) gtk_window_destroy(GTK_WINDOW(f.rawWindow));
  if (!f.rawContext) {
    f.rawContext = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(f.rawContext, "rawbytes", rawBytesRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(f.rawContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, "rawbytes");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "rawbytes");
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", f.rawContext, "user-content-manager", manager, nullptr));
  webkit_user_content_manager_register_script_message_handler(manager, "raw", nullptr);
  g_signal_connect(manager, "script-message-received::raw", G_CALLBACK(rawMessage), view);
  webkit_user_content_manager_register_script_message_handler(manager, "rawWire", nullptr);
  g_signal_connect(manager, "script-message-received::rawWire", G_CALLBACK(rawWireMessage), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "rawReply", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::rawReply", G_CALLBACK(rawReplyMessage), nullptr);
  g_object_unref(manager);
  f.raw = view;
  f.rawWindow = showInWindow(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, pageURL().c_str());
}

// Runs `script` (which ends by setting the title "done<n>") and waits for it.
void runAndWait(WebKitWebView* view, const std::string& script, benchmark::State& state) {
  std::string before = titleOf(view);
  int n = before.rfind("done", 0) == 0 ? std::stoi(before.substr(4)) : 0;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!pumpUntilTitle(view, "done" + std::to_string(n + 1))) state.SkipWithError(("stuck: " + std::string(titleOf(view))).c_str());
}

void ensureEngine(benchmark::State& state) {
  if (fixture().engine) return;
  launchEngine();
  if (!pumpUntilTitle(engineView(), "ready")) state.SkipWithError("the page did not load");
}

void ensureRaw(benchmark::State& state) {
  if (fixture().raw) return;
  launchRaw();
  if (!pumpUntilTitle(fixture().raw, "ready")) state.SkipWithError("the page did not load");
}

// Seconds that `script` takes to finish in `view`.
double timed(WebKitWebView* view, const std::string& script, benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  runAndWait(view, script, state);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The round-trip runs take turns inside every iteration, so that a busy spell of this
// shared machine weighs on the baseline as much as on our stack. The counters are
// round trips per second over the whole run; the ratios printed at the end are the
// medians of the ratios within each iteration, which a passing spike moves least.
struct Rates {
  double exec = 0, hundred = 0, waves = 0, raw = 0, rawWire = 0, rawReply = 0;  // round trips per second
};
Rates gTotals;
std::vector<Rates> gIterations;

void BM_RoundTrips(benchmark::State& state) {
  ensureEngine(state);
  ensureRaw(state);
  const std::string n = std::to_string(kRoundTrips);
  Rates seconds;
  gIterations.clear();
  for (auto _ : state) {
    Rates turn;
    turn.raw = timed(fixture().raw, "runRaw(" + n + ")", state);
    turn.rawWire = timed(fixture().raw, "runRawWire(" + n + ")", state);
    turn.rawReply = timed(fixture().raw, "runRawReply(" + n + ")", state);
    turn.exec = timed(engineView(), "runSequential(" + n + ")", state);
    turn.hundred = timed(engineView(), "runParallel(" + n + ", 100)", state);
    turn.waves = timed(engineView(), "runWaves(" + n + ", 100)", state);
    seconds.raw += turn.raw;
    seconds.rawWire += turn.rawWire;
    seconds.rawReply += turn.rawReply;
    seconds.exec += turn.exec;
    seconds.hundred += turn.hundred;
    seconds.waves += turn.waves;
    gIterations.push_back({kRoundTrips / turn.exec, kRoundTrips / turn.hundred, kRoundTrips / turn.waves,
                           kRoundTrips / turn.raw, kRoundTrips / turn.rawWire, kRoundTrips / turn.rawReply});
  }
  double trips = static_cast<double>(state.iterations()) * kRoundTrips;
  gTotals = {trips / seconds.exec, trips / seconds.hundred, trips / seconds.waves, trips / seconds.raw,
             trips / seconds.rawWire, trips / seconds.rawReply};
  state.counters["exec_per_s"] = gTotals.exec;
  state.counters["exec100_per_s"] = gTotals.hundred;
  state.counters["waves100_per_s"] = gTotals.waves;
  state.counters["raw_per_s"] = gTotals.raw;
  state.counters["raw_wire_per_s"] = gTotals.rawWire;
  state.counters["raw_reply_per_s"] = gTotals.rawReply;
}

using lumora::bench::Spread;

// The median over the iterations of `ratio`, with the lowest and highest.
Spread spreadOf(double (*ratio)(const Rates&)) {
  std::vector<double> values;
  for (const Rates& rates : gIterations) values.push_back(ratio(rates));
  return lumora::bench::spreadOf(std::move(values));
}

void printRatio(const char* name, double (*ratio)(const Rates&), const char* target) {
  Spread spread = spreadOf(ratio);
  std::printf("%-5s median %.2f (%.2f to %.2f over %zu turns)%s\n", name, spread.median, spread.low, spread.high,
              gIterations.size(), target);
}

// Seconds of each byte form in one turn.
struct BytesTurn {
  double apart = 0, text = 0, raw = 0, rawEval = 0;
};
std::vector<BytesTurn> gBytesTurns;

void BM_Bytes64MB(benchmark::State& state) {
  ensureEngine(state);
  ensureRaw(state);
  gBytesTurns.clear();
  for (auto _ : state) {
    BytesTurn turn;
    turn.raw = timed(fixture().raw, "runRawBytes()", state);
    {
      // The text is made before the clock starts, as a handler would have it ready.
      static const std::string script =
          "rawBase64('" + lumora::base64Encode(sixtyFourMegabytes()->data(), sixtyFourMegabytes()->size()) + "')";
      turn.rawEval = timed(fixture().raw, script, state);
    }
    turn.apart = timed(engineView(), "runBytes('apart')", state);
    turn.text = timed(engineView(), "runBytes('text')", state);
    gBytesTurns.push_back(turn);
  }
}

void BM_LaunchToDeviceReady(benchmark::State& state) {
  for (auto _ : state) {
    launchEngine();
    if (!pumpUntilTitle(engineView(), "ready")) state.SkipWithError("the page did not load");
  }
}

void BM_RawLaunch(benchmark::State& state) {
  for (auto _ : state) {
    launchRaw();
    if (!pumpUntilTitle(fixture().raw, "ready")) state.SkipWithError("the page did not load");
  }
}

BENCHMARK(BM_RoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);
BENCHMARK(BM_Bytes64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LaunchToDeviceReady)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Keeps the real time per iteration of each benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && !run.error_occurred) seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_webview needs a display: run it under xvfb-run -a\n");
    return 1;
  }
  lumora::LogCapture quiet;  // the engine's start-up lines would drown the table
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto secondsOf = [&](const std::string& name) {
    for (const auto& [key, value] : reporter.seconds) {
      if (key == name || key.rfind(name + "/", 0) == 0) return value;
    }
    return 0.0;
  };
  double launch = secondsOf("BM_LaunchToDeviceReady");
  double rawLaunch = secondsOf("BM_RawLaunch");
  std::printf("\n(a) exec round trips, one in flight:   %8.0f /s\n", gTotals.exec);
  std::printf("(b) exec round trips, 100 in flight:   %8.0f /s\n", gTotals.hundred);
  std::printf("    the same in waves of 100:          %8.0f /s\n", gTotals.waves);
  std::printf("(c) raw postMessage + evaluate:        %8.0f /s\n", gTotals.raw);
  std::printf("(c') raw, carrying the bridge's wire form: %8.0f /s\n", gTotals.rawWire);
  std::printf("(r) raw postMessage with a reply:       %8.0f /s\n", gTotals.rawReply);
  std::printf("(d) launch to deviceready %.1f ms, raw load %.1f ms\n\n", launch * 1e3, rawLaunch * 1e3);
  printRatio("a/c", [](const Rates& r) { return r.exec / r.raw; }, ", target >= 1.0");
  printRatio("r/c", [](const Rates& r) { return r.rawReply / r.raw; }, ", one step beside two, both raw");
  printRatio("c'/c", [](const Rates& r) { return r.rawWire / r.raw; }, ", the wire form alone");
  printRatio("a/c'", [](const Rates& r) { return r.exec / r.rawWire; }, ", our code beside the same wire form");
  printRatio("b/a", [](const Rates& r) { return r.hundred / r.exec; }, ", target >= 3");
  printRatio("b/c", [](const Rates& r) { return r.hundred / r.raw; }, "");
  printRatio("w/a", [](const Rates& r) { return r.waves / r.exec; }, ", waves of 100 beside one in flight");
  if (rawLaunch > 0) std::printf("launch/raw = %.2f (target <= 1.2)\n", launch / rawLaunch);
  if (!gBytesTurns.empty()) {
    std::vector<double> apart, text, raw, rawEval, ratio, rawRatio;
    for (const BytesTurn& t : gBytesTurns) {
      apart.push_back(t.apart * 1e3);
      text.push_back(t.text * 1e3);
      raw.push_back(t.raw * 1e3);
      rawEval.push_back(t.rawEval * 1e3);
      ratio.push_back(t.text / t.apart);
      rawRatio.push_back(std::min(t.raw, t.rawEval) / t.apart);
    }
    auto a = lumora::bench::spreadOf(apart), b = lumora::bench::spreadOf(text), w = lumora::bench::spreadOf(raw),
         e = lumora::bench::spreadOf(rawEval), r = lumora::bench::spreadOf(ratio), q = lumora::bench::spreadOf(rawRatio);
    std::printf("64 MB to an ArrayBuffer callback: bytes apart median %.0f ms (%.0f to %.0f), base64 text median %.0f ms "
                "(%.0f to %.0f); raw: custom scheme from memory median %.0f ms (%.0f to %.0f), evaluated base64 "
                "decoded by Uint8Array.fromBase64 median %.0f ms (%.0f to %.0f)\n",
                a.median, a.low, a.high, b.median, b.low, b.high, w.median, w.low, w.high, e.median, e.low, e.high);
    std::printf("bytes/raw median %.2f (%.2f to %.2f over %zu turns), target >= 0.5\n", q.median, q.low, q.high,
                gBytesTurns.size());
    std::printf("text/apart median %.2f (%.2f to %.2f over %zu turns)\n", r.median, r.low, r.high, gBytesTurns.size());
  }
  benchmark::Shutdown();
  return 0;
}
