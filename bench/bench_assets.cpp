// Serving files through the local server's asset handler beside reading the same
// files directly, in the same run: a 100 MB media file (memory-mapped by the
// handler) and a 1 MB script (read whole). Every variant ends by passing over all
// the bytes once, as delivering them to WebKit does, so that a mapping is not
// counted as free. "Direct" reads each file whole into new memory, as a plain
// read does; "DirectReusedBuffer" reads into one buffer made before the timing,
// the most favourable plain read. Compare bytes_per_second within each file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "localserver/TRVAssetHandler.h"

namespace {

struct Files {
  std::string root;
  std::string media;   // www/media/clip.mp4, 100 MB
  std::string script;  // www/js/app.js, 1 MB

  Files() {
    char pattern[] = "/tmp/lumora-bench-assets-XXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/www/media");
    std::filesystem::create_directories(root + "/www/js");
    media = root + "/www/media/clip.mp4";
    script = root + "/www/js/app.js";
    write(media, 100u << 20);
    write(script, 1u << 20);
  }
  ~Files() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
  static void write(const std::string& path, std::size_t size) {
    std::string data(size, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::uint64_t value = random();
      std::memcpy(&data[i], &value, 8);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
};

Files& files() {
  static Files instance;
  return instance;
}

// One pass over the bytes.
std::uint64_t consume(std::string_view bytes) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 64) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + i, 8);
    sum ^= value;
  }
  return sum;
}

std::string readDirect(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

void serve(benchmark::State& state, const char* url, const std::string& path) {
  auto handler = TRVAssetHandler::initWithBasePath(files().root + "/www", "tarva");
  auto parsed = lumora::URL::parse(url).value();
  std::size_t size = std::filesystem::file_size(path);
  for (auto _ : state) {
    TRVAssetAnswer answer = handler->answerForURL(parsed);
    if (!answer.data || answer.data->bytes().size() != size) {
      state.SkipWithError("the handler did not serve the file");
      return;
    }
    benchmark::DoNotOptimize(consume(answer.data->bytes()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void direct(benchmark::State& state, const std::string& path) {
  std::size_t size = std::filesystem::file_size(path);
  for (auto _ : state) {
    std::string data = readDirect(path);
    benchmark::DoNotOptimize(consume(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The most favourable direct read: into a buffer allocated once, outside the
// timing, so that no fresh memory is touched per iteration.
void directReused(benchmark::State& state, const std::string& path) {
  std::size_t size = std::filesystem::file_size(path);
  std::string buffer(size, '\0');
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    std::size_t offset = 0;
    ssize_t n = 0;
    while (offset < size && (n = read(fd, buffer.data() + offset, size - offset)) > 0) offset += static_cast<std::size_t>(n);
    close(fd);
    if (offset != size) {
      state.SkipWithError("short read");
      return;
    }
    benchmark::DoNotOptimize(consume(buffer));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Media100MB_Handler(benchmark::State& state) { serve(state, "tarva://localhost/media/clip.mp4", files().media); }
void BM_Media100MB_Direct(benchmark::State& state) { direct(state, files().media); }
void BM_Media100MB_DirectReusedBuffer(benchmark::State& state) { directReused(state, files().media); }
void BM_Script1MB_Handler(benchmark::State& state) { serve(state, "tarva://localhost/js/app.js", files().script); }
void BM_Script1MB_Direct(benchmark::State& state) { direct(state, files().script); }
void BM_Script1MB_DirectReusedBuffer(benchmark::State& state) { directReused(state, files().script); }

BENCHMARK(BM_Media100MB_Handler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Media100MB_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Media100MB_DirectReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Script1MB_Handler)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Script1MB_Direct)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Script1MB_DirectReusedBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
