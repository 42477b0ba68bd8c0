// A 50 MB video of the photo library read four ways, beside a plain read of the same
// file in the same run (run under Xvfb: the page needs a real web view):
//   PlainRead             open and read the whole file into new memory
//   AssetRead             the "assets-library" file system's read, as readAsArrayBuffer:
//                         and the lmrfile: protocol call it (the photo library answers on
//                         a worker thread)
//   ReadAsArrayBuffer     the whole action, up to the result ready for script (the bytes
//                         travel as base64 text)
//   PageFetchLmrfile      fetch() of the asset's lmrfile: URL in the app's page, up to
//                         the ArrayBuffer in script
//   PageFetchAppScheme    the same file fetched from the app scheme's own handler, for
//                         what WebKit's scheme transport costs alone
// The ratios to the plain read are printed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRViewController.h"
#include "plugins/file/LMRFile.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/services/PhotoLibrary.h"
#include "webview/LMRWebViewEngine.h"

namespace {

// 50u << 20 is 52,428,800 bytes, a multiple of 8, so the fixture's 8-byte fill covers the file to
// its last byte. The page and the native length checks compare against this same constant.
constexpr std::size_t kVideo = 50u << 20;

// The document title is the page's only way of telling the native side that a fetch ended. `runs`
// goes up for a wrong length too, but not for a rejected fetch. SIZE is a placeholder that the
// Fixture constructor replaces before it writes the page.
const char* kPage = R"(<!doctype html><html><head><meta charset='utf-8'><title>ready</title><script>
var runs = 0;
function read(url) {
  fetch(url).then(function (r) { return r.arrayBuffer(); }).then(function (b) {
    document.title = (b.byteLength === SIZE ? 'done ' : 'short ') + (++runs);
  }, function (e) { document.title = 'failed ' + e; });
}
</script></head><body></body></html>)";

// Keeps the result of the last action; handed over on the main loop.
class Delegate : public LMRCommandDelegate {
 public:
  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>&) override {
    // A result may be sent from a worker thread. Posting the assignment means `last` is written on
    // the main loop, the same thread that polls it, so it needs no lock. The captured `this` must
    // outlive the posted work.
    lumora::dispatch::mainAsync([this, result] { last = result; });
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> work) override { lumora::dispatch::globalAsync(std::move(work)); }
  LMRSettingsSnapshot settings() const override { return {}; }
  void setSetting(std::string_view, lumora::Value) override {}
  UrlTransformer urlTransformer() const override { return {}; }
  void setUrlTransformer(UrlTransformer) override {}
  // Null means that no answer has arrived since the last reset.
  std::shared_ptr<const LMRPluginResult> last;
};

// Builds everything the benchmarks share, in order: the files on disk, the bundle, container and
// photo folder, then the controller, plugin and engine, and last the window and page load.
struct Fixture {
  std::string root, video, assetURL, lmrfileURL;
  std::shared_ptr<lumora::AppContainer> container;
  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<LMRWebViewEngine> engine;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::shared_ptr<LMRFile> plugin = std::make_shared<LMRFile>();
  GtkWidget* window = nullptr;
  bool loaded = false;

  Fixture() {
    char pattern[] = "/tmp/lumora-bench-photos-XXXXXX";
    // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable array
    // and not a string literal.
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/library");
    std::filesystem::create_directories(root + "/App.bundle/www");
    video = root + "/library/clip.MP4";
    std::string data(kVideo, '\0');
    // The fixed seed gives the same bytes in every run, which keeps runs comparable.
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      std::uint64_t value = random();
      std::memcpy(&data[i], &value, 8);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(video, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string page = kPage;
    // The 4 is the length of "SIZE"; the page then compares byteLength with 52428800.
    page.replace(page.find("SIZE"), 4, std::to_string(kVideo));
    std::ofstream(root + "/App.bundle/www/index.html") << page;
    std::ofstream(root + "/App.bundle/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>org.lumora.bench.photos</string></dict></plist>";
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(root + "/App.bundle"));
    container = std::make_shared<lumora::AppContainer>(root + "/container");
    container->createDirectories();
    lumora::AppContainer::setCurrent(container);
    lumora::PhotoLibrary::current().setFolder(root + "/library");
    assetURL = *lumora::PhotoLibrary::urlForFileName("clip.MP4");
    lmrfileURL = "lmrfile://localhost/assets-library" + assetURL.substr(std::string("assets-library:/").size());

    controller = LMRViewController::create();
    controller->setSetting("scheme", "app");
    plugin->setViewController(controller);
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();  // the file plugin lmrfile: loads go through
    engine = LMRWebViewEngine::initWithFrame(lumora::ui::Rect(0, 0, 400, 600));
    controller->setWebViewEngine(engine);
    controller->registerPluginWithClassName(engine, "LMRWebViewEngine");
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
    gtk_window_set_child(GTK_WINDOW(window), engine->webView()->widget());
    gtk_window_present(GTK_WINDOW(window));
    engine->loadRequest(LMRURLRequest{*lumora::URL::parse("app://localhost/index.html")});
    // Loaded now: the benchmarks that run first would leave the main loop still for seconds,
    // and a web view that starts its load then may never finish it.
    loaded = pumpUntilTitle("ready");
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  WebKitWebView* view() { return engine->webView()->webKitWebView(); }
  std::string title() {
    const char* t = webkit_web_view_get_title(view());
    return t ? t : "";
  }
  // Runs the main loop until the title equals `wanted` exactly. A "short" or "failed" title does
  // not end the wait early; it shows up as false after 60 seconds, and the caller can then report
  // the title.
  bool pumpUntilTitle(const std::string& wanted) {
    return lumora::dispatch::pumpUntil([&] { return title() == wanted; }, std::chrono::seconds(60));
  }
};

// The first call writes the video and loads the page, which takes long, so each benchmark calls
// this before its timed loop.
Fixture& fixture() {
  static Fixture* f = new Fixture;  // lives to the end: WebKit is still running then
  return *f;
}

// The baseline: each iteration opens the file again and allocates a new buffer, so both costs are
// part of the measured time.
void BM_PlainRead50MB(benchmark::State& state) {
  const std::string& path = fixture().video;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    lumora::Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // read() may return fewer bytes than asked for, so the loop goes on from `done`. End of file
    // or an error stops it, and the length check below then reports the run.
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != kVideo) state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideo));
}

void BM_AssetRead50MB(benchmark::State& state) {
  auto& f = fixture();
  auto fs = f.plugin->fileSystemByName("assets-library");
  LMRFilesystemURL url(f.assetURL);
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::size_t> size;
    // The callback refers to locals of this iteration, so the iteration must not end before it has
    // run. The range 0 to -1 asks for the whole file, as the size check below expects.
    fs->readFileAtURL(url, 0, -1, [&](std::optional<lumora::Bytes> bytes, std::string, int) {
      std::lock_guard lock(mutex);
      // A failed read is stored as 0 and not left empty: that still ends the wait, and the size
      // check then reports it.
      size = bytes ? bytes->size() : 0;
      // Notifying under the lock keeps the waiter from returning and destroying `cv` during this
      // call.
      cv.notify_all();
    });
    // The lock is taken only after the read was started, so a callback that runs at once can take
    // it. The predicate covers an answer that arrives before the wait begins.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return size.has_value(); });
    if (*size != kVideo) state.SkipWithError("the asset was not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideo));
}

// Calls the plugin's action directly, without a page; the answer comes back through the Delegate.
void BM_ReadAsArrayBuffer50MB(benchmark::State& state) {
  auto& f = fixture();
  const LMRAction* action = f.plugin->actionNamed("readAsArrayBuffer");
  LMRInvokedUrlCommand command(lumora::Value{f.assetURL, 0, -1}, "File1", "File", "readAsArrayBuffer");
  for (auto _ : state) {
    // Without the reset, the previous iteration's result would satisfy the pump below at once.
    f.delegate->last.reset();
    (*action)(*f.plugin, command);
    // The Delegate posts its result to the main loop, so this thread has to run that loop instead
    // of blocking. After a timeout `last` is still null, hence the null test before the status.
    lumora::dispatch::pumpUntil([&] { return f.delegate->last != nullptr; }, std::chrono::minutes(1));
    if (!f.delegate->last || f.delegate->last->status() != LMRCommandStatusOK) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideo));
}

// Mirrors the page's `runs`. It is global and not reset because both fetch benchmarks use the same
// loaded page, and the library may call a benchmark function several times while it settles the
// iteration count.
int gPageRuns = 0;

void pageFetch(benchmark::State& state, const std::string& url) {
  auto& f = fixture();
  if (!f.loaded) {
    const char* uri = webkit_web_view_get_uri(f.view());
    state.SkipWithError(("the page did not load: \"" + f.title() + "\" at " + (uri ? uri : "no URL")).c_str());
    return;
  }
  for (auto _ : state) {
    // dump() gives the URL as a quoted, escaped JSON string, which is also a valid script literal.
    std::string script = "read(" + lumora::Value(url).dump() + ")";
    webkit_web_view_evaluate_javascript(f.view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The number sets this fetch apart from the one before: after four fetches the title still
    // reads "done 4", and only "done 5" ends the wait.
    if (!f.pumpUntilTitle("done " + std::to_string(++gPageRuns))) {
      state.SkipWithError(("the page's fetch did not end: " + f.title()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideo));
}

void BM_PageFetchLmrfile50MB(benchmark::State& state) { pageFetch(state, fixture().lmrfileURL); }
void BM_PageFetchAppScheme50MB(benchmark::State& state) {
  // The video path is absolute, so the URL continues as "_app_file_/tmp/...".
  pageFetch(state, "app://localhost/_app_file_" + fixture().video);
}

// Real time is used because much of the work runs on other threads or in WebKit's processes, which
// this thread's CPU time would miss.
BENCHMARK(BM_PlainRead50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssetRead50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAsArrayBuffer50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageFetchLmrfile50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PageFetchAppScheme50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints the usual table and also keeps the seconds per iteration of each run that succeeded, for
// the ratios in main.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && !run.error_occurred)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_photo_assets needs a display: run it under xvfb-run -a\n");
    return 1;
  }
  lumora::LogCapture quiet;  // the engine's start-up lines would drown the table
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto secondsOf = [&](const std::string& name) {
    for (const auto& [key, value] : reporter.seconds) {
      // The library appends options to the name, as in "BM_PlainRead50MB/real_time", so a match up
      // to a slash counts too.
      if (key == name || key.rfind(name + "/", 0) == 0) return value;
    }
    return 0.0;
  };
  double plain = secondsOf("BM_PlainRead50MB");
  // With no plain read, for instance when a filter left it out, there is nothing to divide by.
  if (plain <= 0) return 0;
  std::printf("\nRate as a share of the plain read (higher is faster; 1.00 = as fast):\n");
  for (const char* name : {"BM_AssetRead50MB", "BM_ReadAsArrayBuffer50MB", "BM_PageFetchLmrfile50MB",
                           "BM_PageFetchAppScheme50MB"}) {
    double seconds = secondsOf(name);
    // Time is inverted into rate: a plain read of 20 ms beside an asset read of 40 ms prints 0.50.
    // Benchmarks without a successful run give 0 and are left out.
    if (seconds > 0) std::printf("  %-28s %.2f\n", name, plain / seconds);
  }
  // _Exit does not flush stdio buffers, so without this the ratios could be lost when the output
  // goes to a pipe or file.
  std::fflush(stdout);
  std::_Exit(0);  // WebKit's threads are still running
}
