/*
 * Runs Firebase's emulators as a child process for one test object. The constructor does the work
 * in order: find the tools, write a configuration with fresh ports into a temporary folder, fork
 * the command, then block until its output shows the ready line, ends, or the deadline passes. A
 * reader thread appends that output to the Process under its mutex, where the constructor and
 * output() look at it. The failures checked here leave started_ false and put the reason in
 * failure_. Destroying the Process stops the child, joins the reader and removes the folder.
 */
#include "support/FirebaseEmulator.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace lumora::test {

namespace {

constexpr auto kStartDeadline = std::chrono::seconds(120);
constexpr const char* kReadyLine = "All emulators ready";

// A port nobody listens on now: the kernel's pick for a socket bound to port 0.
unsigned freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Stays 0 when bind or getsockname fails, the same result as when no socket could be made.
  unsigned port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The kernel reports the port in network byte order; the configuration needs the plain number.
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// An empty folder is refused first, since the joined path would then be relative and be looked up
// in the current directory. The error_code makes an unreadable path count as not installed instead
// of throwing.
bool installed(const fs::path& folder) {
  std::error_code ignored;
  return !folder.empty() && fs::exists(folder / "node_modules/.bin/firebase", ignored);
}

}  // namespace

// Owns the child, the read end of its pipe, the reader thread and the temporary folder. The mutex
// guards `output` and `ended`, which the reader writes while other threads may look.
struct FirebaseEmulator::Process {
  pid_t pid = -1;
  int outFd = -1;
  fs::path folder;
  std::thread reader;
  mutable std::mutex mutex;
  std::string output;
  bool ended = false;

  ~Process() {
    if (pid > 0) {
      // A negative pid signals the whole process group, so processes the command started there get
      // the request too.
      kill(-pid, SIGTERM);
      // The emulators save nothing here, so a short grace is enough before the hard stop.
      for (int i = 0; i < 100; ++i) {
        // With WNOHANG, 0 means the child still runs. A hundred rounds of 50 ms give it about five
        // seconds.
        if (waitpid(pid, nullptr, WNOHANG) != 0) { pid = -1; break; }
        pollfd none{};
        poll(&none, 0, 50);
      }
      if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      kill(-pid, SIGKILL);  // stragglers of the group, if any
    }
    // The reader leaves its loop when the pipe has no writer left, so the join comes after the
    // child is stopped. The descriptor is closed only afterwards, because the reader still uses it
    // until then.
    if (reader.joinable()) reader.join();
    if (outFd >= 0) close(outFd);
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  std::string text() const {
    std::lock_guard lock(mutex);
    return output;
  }
};

std::string FirebaseEmulator::toolsFolder() {
  // A non-empty variable decides alone: if it names no installation the result is empty, and the
  // cache is not searched.
  if (const char* named = std::getenv("LUMORA_FIREBASE_TOOLS"); named && *named) {
    return installed(named) ? std::string(named) : std::string();
  }
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/root") / ".cache";
  std::error_code ignored;
  // With the error_code, a missing cache folder gives an empty iteration rather than an exception.
  for (const auto& entry : fs::directory_iterator(base / "lumora", ignored)) {
    if (entry.path().filename().string().rfind("firebase-tools-", 0) == 0 && installed(entry.path())) {
      return entry.path().string();
    }
  }
  return {};
}

FirebaseEmulator::FirebaseEmulator(Options options) : options_(std::move(options)) {
  const std::string tools = toolsFolder();
  if (tools.empty()) {
    failure_ = "Firebase's emulators are not installed: run scripts/setup-firebase-emulators";
    return;
  }
  // Made before the folder, so that every early return below still leaves an owner that removes
  // it.
  process_ = std::make_unique<Process>();
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/lumora-emulator-XXXXXX";
  if (!mkdtemp(pattern)) {
    failure_ = "cannot make a temporary folder";
    return;
  }
  process_->folder = pattern;

  nlohmann::json emulators = {{"ui", {{"enabled", false}}}};
  // Adds an entry to `emulators` and returns its port. Calls whose result is dropped still matter:
  // they move that emulator off its fixed default port.
  auto portFor = [&](const char* name) {
    unsigned port = freeLoopbackPort();
    emulators[name] = {{"host", "127.0.0.1"}, {"port", port}};
    return port;
  };
  portFor("hub");
  portFor("logging");
  std::vector<std::string> only;
  nlohmann::json config;
  if (options_.auth) {
    authPort_ = portFor("auth");
    only.push_back("auth");
  }
  if (options_.functions) {
    functionsPort_ = portFor("functions");
    portFor("eventarc");
    portFor("tasks");
    only.push_back("functions");
    fs::path source = process_->folder / "functions";
    std::error_code error;
    fs::create_directories(source, error);
    // Works on a copy, so the package.json and the link added below never land in the caller's
    // folder.
    if (!options_.functionsSource.empty()) {
      fs::copy(options_.functionsSource, source, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
               error);
    }
    if (!fs::exists(source / "package.json")) {
      std::ofstream(source / "package.json")
          << R"({"name":"functions","private":true,"main":"index.js","engines":{"node":"20"}})";
    }
    fs::create_directory_symlink(fs::path(tools) / "node_modules", source / "node_modules", error);
    config["functions"] = {{"source", "functions"}};
  }
  // Copies `emulators` by value, so each portFor call has to come before this.
  config["emulators"] = emulators;
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // child starts.
  std::ofstream(process_->folder / "firebase.json") << config.dump(2);
  std::ofstream(process_->folder / ".firebaserc") << nlohmann::json{{"projects", {{"default", options_.projectId}}}}.dump();

  std::string onlyList;
  // With both emulators chosen this gives "auth,functions".
  for (const auto& name : only) onlyList += (onlyList.empty() ? "" : ",") + name;
  const std::string firebase = tools + "/node_modules/.bin/firebase";

  int pipeFds[2];
  // Close-on-exec drops both original descriptors in the started program; the copies dup2 makes on
  // stdout and stderr do not carry the flag and stay open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    failure_ = "cannot make a pipe";
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    failure_ = "cannot start the emulators";
    close(pipeFds[0]);
    close(pipeFds[1]);
    return;
  }
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(0, 0);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    // The command finds firebase.json through its working directory. If this or execl fails, the
    // exit closes the pipe, and the constructor stops waiting at once instead of at the deadline.
    if (chdir(process_->folder.c_str()) != 0) _exit(127);
    setenv("CI", "1", 1);
    setenv("NO_UPDATE_NOTIFIER", "1", 1);
    setenv("FIREBASE_CLI_DISABLE_UPDATE_CHECK", "1", 1);
    unsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    unsetenv("FUNCTIONS_EMULATOR_HOST");
    execl(firebase.c_str(), firebase.c_str(), "emulators:start", "--only", onlyList.c_str(), "--project",
          options_.projectId.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  // While the parent held a write end, the reader would never see the end of the output.
  close(pipeFds[1]);
  process_->pid = pid;
  process_->outFd = pipeFds[0];

  // Keep reading what the emulators print, so that they never block on a full pipe.
  bool ready = false;
  // The raw pointer stays valid for the thread, as ~Process joins it before the members go.
  Process* process = process_.get();
  process_->reader = std::thread([process] {
    char buffer[4096];
    for (;;) {
      // Reads without the lock, so that text() need not wait for the next output.
      ssize_t n = read(process->outFd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(process->mutex);
      process->output.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(process->mutex);
    process->ended = true;
  });

  // Wait for the ready line, watching the output as it grows (the reader wakes us through
  // the pipe's own pace; a short poll on nothing keeps this loop from spinning).
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(process_->mutex);
      // Searches the whole text each time, so a ready line split over two reads is still found. It
      // is tested before `ended`, so a ready line counts even if the output has closed since.
      if (process_->output.find(kReadyLine) != std::string::npos) {
        ready = true;
        break;
      }
      if (process_->ended) break;
    }
    pollfd none{};
    poll(&none, 0, 20);
  }
  if (!ready) {
    std::string text = process_->text();
    // Keeps the last 4000 bytes: of 10000, those from 6000 on.
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    failure_ = "Firebase's emulators did not start:\n" + text;
    return;
  }
  started_ = true;
}

// Defined here because unique_ptr needs the complete Process to delete it.
FirebaseEmulator::~FirebaseEmulator() = default;

// There is no process when the tools were not found.
std::string FirebaseEmulator::output() const { return process_ ? process_->text() : std::string(); }

std::string FirebaseEmulator::authHost() const { return "127.0.0.1:" + std::to_string(authPort_); }

std::string FirebaseEmulator::functionsHost() const { return "127.0.0.1:" + std::to_string(functionsPort_); }

}  // namespace lumora::test
