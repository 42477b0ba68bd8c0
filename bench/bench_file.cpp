// The file plugin's heavy paths beside plain system calls on the same file, in the
// same run: 64 MB saved through write: in 1 MB pieces against plain appends of the same
// pieces; writing and reading 64 MB through write: and readAsArrayBuffer: (in turns
// with the plain calls; the ratios, plain time over ours, are printed at the end as the
// median of the turns with their range), and listing a directory of 10,000 entries
// through readEntries:.
//
// The plugin is driven through its actions with a small command delegate that keeps
// the results; the main loop is turned until each result has arrived.
#include <benchmark/benchmark.h>

#include "Spread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRViewController.h"
#include "plugins/file/LMRFile.h"
#include "plugins/file/LMRLocalFilesystem.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Dispatch.h"

namespace {

constexpr std::size_t kBigFile = 64u << 20;
constexpr int kEntries = 10000;

class Delegate : public LMRCommandDelegate {
 public:
  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  // Handed over on the main loop, as the real delegate does, so the loop waiting in
  // run() wakes as soon as the result is there.
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>&) override {
    lumora::dispatch::mainAsync([this, result] {
      std::lock_guard lock(mutex);
      last = result;
    });
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> work) override { lumora::dispatch::globalAsync(std::move(work)); }
  LMRSettingsSnapshot settings() const override { return {}; }
  void setSetting(std::string_view, lumora::Value) override {}
  UrlTransformer urlTransformer() const override { return {}; }
  void setUrlTransformer(UrlTransformer) override {}

  std::shared_ptr<const LMRPluginResult> take() {
    std::lock_guard lock(mutex);
    auto out = std::move(last);
    last.reset();
    return out;
  }
  std::mutex mutex;
  std::shared_ptr<const LMRPluginResult> last;
};

struct Setup {
  std::string root;
  std::shared_ptr<lumora::AppContainer> container;
  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::shared_ptr<LMRFile> plugin = std::make_shared<LMRFile>();
  lumora::Bytes data;

  Setup() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumora-bench-XXXXXX";
    root = mkdtemp(pattern.data());
    container = std::make_shared<lumora::AppContainer>(root + "/container");
    container->createDirectories();
    lumora::AppContainer::setCurrent(container);
    controller = LMRViewController::create();
    plugin->setViewController(controller);
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
    data.resize(kBigFile);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    std::filesystem::create_directories(container->documents() + "/many");
    for (int i = 0; i < kEntries; ++i) {
      int fd = ::open((container->documents() + "/many/entry-" + std::to_string(i) + ".txt").c_str(),
                      O_WRONLY | O_CREAT, 0644);
      ::close(fd);
    }
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::shared_ptr<const LMRPluginResult> run(const char* action, lumora::Value arguments) {
    return run(LMRInvokedUrlCommand(std::move(arguments), "File1", "File", action));
  }
  std::shared_ptr<const LMRPluginResult> run(const LMRInvokedUrlCommand& command) {
    const LMRAction* fn = plugin->actionNamed(command.methodName());
    (*fn)(*plugin, command);
    std::shared_ptr<const LMRPluginResult> result;
    lumora::dispatch::pumpUntil([&] { return (result = delegate->take()) != nullptr; }, std::chrono::minutes(1));
    return result;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string bigPath() { return setup().container->documents() + "/big.bin"; }

// What write: does to the disk, done plainly: the file is cut to nothing and the bytes
// are written from a buffer that is already in memory, with no flush (the action writes
// a new file and renames it into place, flushing nothing either).
void plainWrite(const lumora::Bytes& data) {
  int fd = ::open(bigPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// A plain read of the whole file into `buffer`, which was made (and touched) once.
void plainRead(lumora::Bytes& buffer) {
  int fd = ::open(bigPath().c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  buffer.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
}

template <typename F>
double secondsOf(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of each side in one turn.
struct Turn {
  double plainWrite = 0, pluginWrite = 0, pluginWriteReleased = 0, plainRead = 0, pluginRead = 0;
};
std::vector<Turn> gTurns;

// 64 MB written through write: and read back through readAsArrayBuffer: up to the
// finished result, each beside its plain counterpart, in turns within every
// iteration so that a busy spell of this shared machine weighs on both sides.
//
// The write command is made once, before the loop, and sent again at every turn:
// copies of a command share its arguments, so no turn copies the 64 MB, and both
// sides write from a buffer already in memory. The read's result is the byte-buffer
// answer as it goes to script.
void BM_File64MBInTurns(benchmark::State& state) {
  auto& s = setup();
  LMRInvokedUrlCommand write(lumora::Value{"lmrfile://localhost/persistent/big.bin", lumora::makeBytes(s.data), 0},
                             "File1", "File", "write");
  LMRInvokedUrlCommand read(lumora::Value{"lmrfile://localhost/persistent/big.bin", 0, -1}, "File1", "File",
                            "readAsArrayBuffer");
  lumora::Bytes buffer(kBigFile, 1);
  gTurns.clear();
  for (auto _ : state) {
    Turn turn;
    turn.plainWrite = secondsOf([&] { plainWrite(s.data); });
    turn.pluginWrite = secondsOf([&] {
      auto result = s.run(write);
      if (!result || result->status() != LMRCommandStatusOK) state.SkipWithError("write failed");
    });
    // The replaced content is freed on the global queue after the answer: that work
    // is counted on its own and kept out of the next side's time.
    turn.pluginWriteReleased = turn.pluginWrite + secondsOf([] { lumora::dispatch::waitForGlobalQueue(); });
    turn.plainRead = secondsOf([&] { plainRead(buffer); });
    turn.pluginRead = secondsOf([&] {
      auto result = s.run(read);
      if (!result || result->status() != LMRCommandStatusOK) state.SkipWithError("read failed");
    });
    gTurns.push_back(turn);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile * 4));
}

// Seconds of each side in one turn of the pieces benchmark.
struct PiecesTurn {
  double plainAppends = 0, pluginPieces = 0;
};
std::vector<PiecesTurn> gPiecesTurns;
constexpr std::size_t kPiece = 1u << 20;

// 64 MB saved the way a page saves a large file: 64 write: commands of 1 MB, each at
// the end of what was written so far, beside the same 64 pieces appended with plain
// write(2) calls to a file opened once, in turns. The commands are made before the
// loop (their data shares one buffer), so neither side copies the pieces first.
void BM_Write64MBInPieces(benchmark::State& state) {
  auto& s = setup();
  std::string path = s.container->documents() + "/pieces.bin";
  std::vector<LMRInvokedUrlCommand> writes;
  lumora::Bytes piece(s.data.begin(), s.data.begin() + kPiece);
  for (std::size_t i = 0; i < kBigFile / kPiece; ++i) {
    writes.emplace_back(lumora::Value{"lmrfile://localhost/persistent/pieces.bin", lumora::makeBytes(piece),
                                      static_cast<std::int64_t>(i * kPiece)},
                        "File1", "File", "write");
  }
  gPiecesTurns.clear();
  for (auto _ : state) {
    PiecesTurn turn;
    ::unlink(path.c_str());
    turn.plainAppends = secondsOf([&] {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      for (std::size_t i = 0; i < writes.size(); ++i) {
        std::size_t done = 0;
        while (done < kPiece) {
          ssize_t n = ::write(fd, piece.data() + done, kPiece - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    });
    ::unlink(path.c_str());
    turn.pluginPieces = secondsOf([&] {
      for (const auto& write : writes) {
        auto result = s.run(write);
        if (!result || result->status() != LMRCommandStatusOK) state.SkipWithError("write failed");
      }
    });
    gPiecesTurns.push_back(turn);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile * 2));
}

// The file system's read alone, as the action calls it on the background queue.
void BM_FilesystemRead64MB(benchmark::State& state) {
  auto& s = setup();
  plainWrite(s.data);
  auto fs = s.plugin->fileSystemByName("persistent");
  LMRFilesystemURL url("lmrfile://localhost/persistent/big.bin");
  for (auto _ : state) {
    fs->readFileAtURL(url, 0, -1, [](std::optional<lumora::Bytes> bytes, std::string, int) {
      benchmark::DoNotOptimize(bytes->data());
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

void BM_PlainListDirectory10000(benchmark::State& state) {
  std::string path = setup().container->documents() + "/many";
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    while (dirent* d = ::readdir(dir)) names.emplace_back(d->d_name);
    ::closedir(dir);
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_PluginReadEntries10000(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto result = s.run("readEntries", {"lmrfile://localhost/persistent/many"});
    if (!result || result->message().size() != static_cast<std::size_t>(kEntries)) state.SkipWithError("listing");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(BM_File64MBInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_Write64MBInPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FilesystemRead64MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainListDirectory10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginReadEntries10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!gTurns.empty()) {
    auto print = [](const char* name, double (*ratio)(const Turn&)) {
      std::vector<double> values;
      for (const Turn& t : gTurns) values.push_back(ratio(t));
      auto spread = lumora::bench::spreadOf(std::move(values));
      std::printf("%-36s median %.2f (%.2f to %.2f over %zu turns), target >= 0.8\n", name, spread.median,
                  spread.low, spread.high, gTurns.size());
    };
    auto ms = [](const char* name, double (*side)(const Turn&)) {
      std::vector<double> values;
      for (const Turn& t : gTurns) values.push_back(side(t) * 1e3);
      auto spread = lumora::bench::spreadOf(std::move(values));
      std::printf("%-36s median %.1f ms (%.1f to %.1f)\n", name, spread.median, spread.low, spread.high);
    };
    ms("plain write", [](const Turn& t) { return t.plainWrite; });
    ms("write:", [](const Turn& t) { return t.pluginWrite; });
    ms("write: with the old content freed", [](const Turn& t) { return t.pluginWriteReleased; });
    ms("plain read", [](const Turn& t) { return t.plainRead; });
    ms("readAsArrayBuffer:", [](const Turn& t) { return t.pluginRead; });
    print("write: / plain write", [](const Turn& t) { return t.plainWrite / t.pluginWrite; });
    print("(freed) / plain write", [](const Turn& t) { return t.plainWrite / t.pluginWriteReleased; });
    print("readAsArrayBuffer: / plain read", [](const Turn& t) { return t.plainRead / t.pluginRead; });
  }
  if (!gPiecesTurns.empty()) {
    std::vector<double> ratios, plain, ours;
    for (const auto& t : gPiecesTurns) {
      ratios.push_back(t.plainAppends / t.pluginPieces);
      plain.push_back(t.plainAppends * 1e3);
      ours.push_back(t.pluginPieces * 1e3);
    }
    auto p = lumora::bench::spreadOf(std::move(plain));
    auto o = lumora::bench::spreadOf(std::move(ours));
    auto r = lumora::bench::spreadOf(std::move(ratios));
    std::printf("%-36s median %.1f ms (%.1f to %.1f)\n", "plain appends of 1 MB", p.median, p.low, p.high);
    std::printf("%-36s median %.1f ms (%.1f to %.1f)\n", "write: of 1 MB pieces", o.median, o.low, o.high);
    std::printf("%-36s median %.2f (%.2f to %.2f over %zu turns), target >= 0.5\n", "pieces / plain appends", r.median,
                r.low, r.high, gPiecesTurns.size());
  }
  benchmark::Shutdown();
  return 0;
}
