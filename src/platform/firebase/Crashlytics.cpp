/*
 * Keeps a running context of log lines, custom keys and a user id, and writes it with each error,
 * exception or fatal signal as a JSON file. Ordinary reports go through writeReport, which copies
 * the context under mutex_ and does the disk work after releasing it. A signal handler can't take
 * locks or allocate, so once installCrashHandler has run, each context change is also serialised
 * into the process-wide HandlerState, where onFatalSignal finds it. Where both locks are held,
 * mutex_ is taken before handlerMutex().
 */
#include "platform/firebase/Crashlytics.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

// ---- The fatal-signal handler ----
//
// Everything the handler touches is made beforehand: the paths, and the report's
// context as JSON text in one of two buffers (the other is being refilled while a
// change is published). The handler itself only reads the clock, formats numbers by
// hand and calls open, write, close, sigaction and raise.

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kContextCapacity = 512 * 1024;
constexpr std::size_t kPathCapacity = PATH_MAX;

// A signal handler receives no object pointer, so one instance serves the whole process. The
// previous array is indexed by signal number, hence its NSIG entries.
struct HandlerState {
  char markerPath[kPathCapacity] = {};
  char reportsFolder[kPathCapacity] = {};
  char context[2][kContextCapacity] = {};
  std::atomic<std::size_t> contextLength[2] = {0, 0};
  std::atomic<int> current{0};
  struct sigaction previous[NSIG] = {};
  std::atomic<bool> handling{false};
  bool installed = false;
};

HandlerState& handlerState() {
  static HandlerState* state = new HandlerState();  // never freed: the handler may run at exit
  return *state;
}

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Appends decimal digits; returns the new end.
char* appendNumber(char* out, char* end, unsigned long long value) {
  // Digits come out lowest first and are copied backwards: 507 is stored as 7, 0, 5. The do loop
  // gives zero its one digit, and a 64-bit value needs at most 20 places.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 24);
  while (n > 0 && out < end) *out++ = digits[--n];
  return out;
}

char* appendText(char* out, char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error abandons the rest.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "SIGNAL";
  }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  HandlerState& state = handlerState();
  const int savedErrno = errno;
  // Nothing resets this flag, so a second thread crashing meanwhile skips the writing and goes
  // straight to the hand-over below.
  if (!state.handling.exchange(true)) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long millis =
        static_cast<unsigned long long>(now.tv_sec) * 1000ULL + static_cast<unsigned long long>(now.tv_nsec / 1000000);

    // The report first, then the marker: a marker always has its report.
    char path[kPathCapacity + 64];
    char* p = path;
    // One byte is held back for the terminating zero. The 64 bytes beyond the folder's capacity
    // cover the file name: 7 for the prefix, up to 20 for each number, 1 for the dash and 5 for
    // the suffix, 53 at most.
    char* end = path + sizeof(path) - 1;
    p = appendText(p, end, state.reportsFolder);
    p = appendText(p, end, "/crash-");
    p = appendNumber(p, end, millis);
    p = appendText(p, end, "-");
    p = appendNumber(p, end, static_cast<unsigned long long>(getpid()));
    p = appendText(p, end, ".json");
    *p = '\0';
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char head[256];
      char* h = head;
      char* headEnd = head + sizeof(head);
      h = appendText(h, headEnd, "{\"type\":\"crash\",\"signal\":");
      h = appendNumber(h, headEnd, static_cast<unsigned long long>(sig));
      h = appendText(h, headEnd, ",\"signalName\":\"");
      h = appendText(h, headEnd, signalName(sig));
      h = appendText(h, headEnd, "\",\"time\":");
      h = appendNumber(h, headEnd, millis);
      writeAll(fd, head, static_cast<std::size_t>(h - head));
      const int which = state.current.load();
      const std::size_t length = state.contextLength[which].load();
      // The head leaves its object open and the context comes without braces, so a comma joins
      // them and the last brace closes the whole. With nothing published yet, the comma is left
      // out too and the JSON stays valid.
      if (length > 0) {
        writeAll(fd, ",", 1);
        writeAll(fd, state.context[which], length);
      }
      writeAll(fd, "}\n", 2);
      ::close(fd);
    }
    fd = ::open(state.markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char text[16];
      char* t = appendNumber(text, text + sizeof(text), static_cast<unsigned long long>(sig));
      writeAll(fd, text, static_cast<std::size_t>(t - text));
      ::close(fd);
    }
  }
  // Hand the signal on: the handler that was there before (or the default action)
  // takes over. A fault happens again when this handler returns; a signal that was
  // sent (abort, kill) is sent again.
  sigaction(sig, &state.previous[sig], nullptr);
  // On Linux a si_code of zero or less marks a signal sent by a process, which would not recur by
  // itself. The signal is blocked while its handler runs, so raise() leaves it pending until the
  // return, when the action restored above receives it.
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = savedErrno;
}

// Publishes the context text for the handler (in the buffer it is not reading).
void publishContext(const std::string& text) {
  HandlerState& state = handlerState();
  std::lock_guard lock(handlerMutex());
  // Switches between buffers 0 and 1. The index is stored last, after the bytes and their length,
  // so a handler that reads the new index finds the text complete.
  const int next = 1 - state.current.load();
  const std::size_t length = std::min(text.size(), kContextCapacity);
  std::memcpy(state.context[next], text.data(), length);
  state.contextLength[next].store(length);
  state.current.store(next);
}

void copyPath(char* out, const std::string& path) {
  const std::size_t length = std::min(path.size(), kPathCapacity - 1);
  std::memcpy(out, path.data(), length);
  out[length] = '\0';
}

}  // namespace

std::shared_ptr<Crashlytics> Crashlytics::crashlytics() {
  std::lock_guard lock(SharedSlot<Crashlytics>::mutex());
  auto& slot = SharedSlot<Crashlytics>::instance();
  if (!slot) {
    const std::string folder = firebaseFolder();
    auto defaults = UserDefaults::standard();
    const bool enabled = defaults && defaults->boolForKey("FIREBASE_CRASHLYTICS_COLLECTION_ENABLED");
    // Built under the slot's lock, so simultaneous first callers share one reporter. Without a
    // container the folder is empty, and the reporter then writes no files.
    slot = std::make_shared<LocalCrashlytics>(folder.empty() ? std::string() : folder + "/Crashlytics", enabled);
  }
  return slot;
}

void Crashlytics::setCrashlytics(std::shared_ptr<Crashlytics> crashlytics) {
  std::lock_guard lock(SharedSlot<Crashlytics>::mutex());
  // Setting null empties the slot, and the next crashlytics() call builds the default again.
  // Holders of the earlier reporter keep it alive.
  SharedSlot<Crashlytics>::instance() = std::move(crashlytics);
}

LocalCrashlytics::LocalCrashlytics(std::string folder, bool collectionEnabled)
    : folder_(std::move(folder)), collectionEnabled_(collectionEnabled) {
  if (folder_.empty()) return;
  std::error_code ec;
  // Only the marker's existence counts; the signal number inside is not read. Removing it makes
  // one crash count for one launch, and the error_code overloads keep a file system failure from
  // throwing.
  if (std::filesystem::exists(markerFile(), ec)) {
    crashedBefore_ = true;
    std::filesystem::remove(markerFile(), ec);
  }
}

std::string LocalCrashlytics::folderIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/Crashlytics";
}

void LocalCrashlytics::setCrashlyticsCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collectionEnabled_ = enabled;
}

bool LocalCrashlytics::isCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  return collectionEnabled_;
}

// The caller must hold mutex_. The userId key is absent until setUserID has been called.
Value LocalCrashlytics::contextLocked() const {
  Value context = {{"customKeys", customKeys_}, {"logs", Value::array()}};
  if (userId_) context["userId"] = *userId_;
  for (const auto& line : logs_) context["logs"].push_back(line);
  return context;
}

Value LocalCrashlytics::context() const {
  std::lock_guard lock(mutex_);
  return contextLocked();
}

void LocalCrashlytics::publishContextLocked() {
  // Before installation no handler reads the context, so serialising it on each change would be
  // wasted; installCrashHandler publishes what has gathered by then.
  if (!handlerInstalled_) return;
  // The members of the context object, without its braces, for the handler to
  // write after its own fields. Texts that are not UTF-8 are replaced, not refused.
  std::string text = contextLocked().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  publishContext(text);
}

void LocalCrashlytics::writeReport(const char* kind, Value report) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (!collectionEnabled_ || folder_.empty()) return;
    const std::int64_t now = nowMillis();
    report["type"] = kind;
    report["time"] = now;
    const Value context = contextLocked();
    // Context entries are assigned last, so they would replace a report field of the same name.
    for (const auto& [key, value] : context.items()) report[key] = value;
    // The counter keeps names apart within one millisecond: two errors at 5250 become
    // error-5250-1.json and error-5250-2.json.
    path = fmt::format("{}/{}-{}-{}.json", reportsFolder(), kind, now, ++reportCount_);
  }
  std::error_code ec;
  std::filesystem::create_directories(reportsFolder(), ec);
  const std::string text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!writeFileAtomically(path, text, 0600)) logf("Firebase Crashlytics: cannot write {}", path);
}

void LocalCrashlytics::recordError(const std::string& domain, std::int64_t code, const Value& userInfo) {
  writeReport("error", {{"domain", domain}, {"code", code}, {"userInfo", userInfo.is_object() ? userInfo : Value::object()}});
}

void LocalCrashlytics::recordExceptionModel(const ExceptionModel& model) {
  Value frames = Value::array();
  for (const auto& frame : model.stackTrace) {
    frames.push_back({{"symbol", frame.symbol}, {"file", frame.file}, {"line", frame.line}});
  }
  writeReport("exception", {{"name", model.name}, {"reason", model.reason}, {"frames", std::move(frames)}});
}

void LocalCrashlytics::log(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  // An overlong line keeps its end: of 70000 bytes the first 4464 go, leaving 65536. The cut may
  // split a UTF-8 character, which the replacing dump tolerates.
  std::string kept = line.size() > kMaxLogBytes ? line.substr(line.size() - kMaxLogBytes) : line;
  logBytes_ += kept.size();
  logs_.push_back(std::move(kept));
  // Drops the oldest lines first. With 60000 bytes held, adding 10000 makes 70000, so the old line
  // goes and 10000 remain. The newest line always survives, since it alone fits the limit.
  while (logBytes_ > kMaxLogBytes && !logs_.empty()) {
    logBytes_ -= logs_.front().size();
    logs_.pop_front();
  }
  publishContextLocked();
}

void LocalCrashlytics::setCustomValue(const Value& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  customKeys_[key] = value;
  publishContextLocked();
}

void LocalCrashlytics::setUserID(const std::string& userId) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  userId_ = userId;
  publishContextLocked();
}

void LocalCrashlytics::installCrashHandler() {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(reportsFolder(), ec);
  HandlerState& state = handlerState();
  {
    // This lock must be released before mutex_ is taken below: publishContextLocked acquires them
    // in the opposite order, and nesting them here could deadlock with a thread that is logging.
    std::lock_guard lock(handlerMutex());
    copyPath(state.markerPath, markerFile());
    copyPath(state.reportsFolder, reportsFolder());
    // Registering twice would save onFatalSignal as its own predecessor, and the hand-over would
    // then return to it endlessly. The paths above are refreshed on every call.
    if (!state.installed) {
      // A stack of its own, so that a stack overflow can still be reported.
      static std::vector<char> alternateStack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
      stack_t stack{};
      stack.ss_sp = alternateStack.data();
      stack.ss_size = alternateStack.size();
      sigaltstack(&stack, nullptr);
      struct sigaction action {};
      action.sa_sigaction = onFatalSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      for (int sig : kFatalSignals) sigaction(sig, &action, &state.previous[sig]);
      state.installed = true;
    }
  }
  std::lock_guard lock(mutex_);
  handlerInstalled_ = true;
  publishContextLocked();
}

std::vector<Value> LocalCrashlytics::reports() const {
  std::vector<std::pair<std::string, Value>> found;
  std::error_code ec;
  // A missing folder sets ec and gives an empty range, so the result is empty. Files that cannot
  // be read or parsed are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(reportsFolder(), ec)) {
    if (entry.path().extension() != ".json") continue;
    auto text = readFile(entry.path().string());
    if (auto report = text ? parseJson(*text, false) : std::nullopt) found.emplace_back(entry.path().string(), *report);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    auto ta = a.second.value("time", Value(0)).template get<std::int64_t>();
    auto tb = b.second.value("time", Value(0)).template get<std::int64_t>();
    // Equal times fall back to the path, so the result does not depend on directory order:
    // crash-5250-9.json comes before error-5250-1.json.
    return ta != tb ? ta < tb : a.first < b.first;
  });
  std::vector<Value> reports;
  for (auto& [path, report] : found) reports.push_back(std::move(report));
  return reports;
}

}  // namespace lumora::firebase
