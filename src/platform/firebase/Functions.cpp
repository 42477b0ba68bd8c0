/*
 * Calls a named backend function with JSON data and turns whatever comes back into one result or
 * one error. Both transports share the name check, the lookup of the signed-in user and the
 * decoding of the answer. The HTTP transport posts each call as a background job. The embedded one
 * queues calls for a single worker thread, which exchanges JSON lines with a child process over a
 * socket pair and keeps that process between calls. Only the worker touches the child, so its
 * state needs no lock; the queue and the stop flag are guarded by a mutex.
 */
#include "platform/firebase/Functions.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/firebase/Auth.h"
#include "platform/firebase/AuthClient.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/DispatchGuard.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/JsonHttp.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

// Read in both directions: code() goes from the protocol's status to the script's code,
// statusForCode() the other way. The size must match the number of rows, since a spare slot would
// hold null pointers, which the std::string comparisons cannot take.
constexpr std::array<std::pair<const char*, const char*>, 17> kCodes = {{
    {"ok", "OK"},
    {"cancelled", "CANCELLED"},
    {"unknown", "UNKNOWN"},
    {"invalid-argument", "INVALID_ARGUMENT"},
    {"deadline-exceeded", "DEADLINE_EXCEEDED"},
    {"not-found", "NOT_FOUND"},
    {"already-exists", "ALREADY_EXISTS"},
    {"permission-denied", "PERMISSION_DENIED"},
    {"resource-exhausted", "RESOURCE_EXHAUSTED"},
    {"failed-precondition", "FAILED_PRECONDITION"},
    {"aborted", "ABORTED"},
    {"out-of-range", "OUT_OF_RANGE"},
    {"unimplemented", "UNIMPLEMENTED"},
    {"internal", "INTERNAL"},
    {"unavailable", "UNAVAILABLE"},
    {"data-loss", "DATA_LOSS"},
    {"unauthenticated", "UNAUTHENTICATED"},
}};

// The status an HTTP answer without a protocol error stands for.
std::string statusForHttp(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ABORTED";
    case 429: return "RESOURCE_EXHAUSTED";
    case 499: return "CANCELLED";
    case 500: return "INTERNAL";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    case 504: return "DEADLINE_EXCEEDED";
    // Other 2xx statuses count as success, so 204 gives "OK", while 302 or 418 gives "UNKNOWN".
    default: return status >= 200 && status < 300 ? "OK" : "UNKNOWN";
  }
}

// Values the protocol wraps: 64-bit integers travel as {"@type": ..., "value": "123"}.
// A wrapper whose text is not such an integer (or is out of range) makes the whole
// value unreadable: nullopt.
constexpr const char* kInt64Type = "type.googleapis.com/google.protobuf.Int64Value";
constexpr const char* kUInt64Type = "type.googleapis.com/google.protobuf.UInt64Value";

// Takes the text only when all of it is one number in range: "123" gives 123, while "", "12x"
// (parsing stops before the end), " 5" and "+5" give nullopt. With an unsigned type "-5" is
// refused too, because from_chars accepts a minus sign only for signed types.
template <typename Integer>
std::optional<Value> integerFrom(const std::string& text) {
  Integer number{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return Value(number);
}

// Rebuilds the value from the leaves up, replacing integer wrappers with plain numbers, and gives
// up as a whole as soon as one member fails. So {"n": {"@type": kInt64Type, "value": "7"}} becomes
// {"n": 7}, and the same with "7x" becomes nullopt. The depth limit bounds the recursion on deeply
// nested input.
std::optional<Value> decode(const Value& value, int depth = 0) {
  if (depth > kMaxJsonDepth) return std::nullopt;
  if (value.is_object()) {
    auto type = value.find("@type");
    auto wrapped = value.find("value");
    // Only an object with a string "@type" and a string "value" can be a wrapper. An object with
    // some other type name falls through and is copied member by member, "@type" included.
    if (type != value.end() && type->is_string() && wrapped != value.end() && wrapped->is_string()) {
      const std::string& name = type->get_ref<const std::string&>();
      const std::string& text = wrapped->get_ref<const std::string&>();
      if (name == kInt64Type) return integerFrom<std::int64_t>(text);
      if (name == kUInt64Type) return integerFrom<std::uint64_t>(text);
    }
    Value decoded = Value::object();
    for (const auto& [key, member] : value.items()) {
      auto item = decode(member, depth + 1);
      if (!item) return std::nullopt;
      decoded[key] = std::move(*item);
    }
    return decoded;
  }
  if (value.is_array()) {
    Value decoded = Value::array();
    for (const auto& element : value) {
      auto item = decode(element, depth + 1);
      if (!item) return std::nullopt;
      decoded.push_back(std::move(*item));
    }
    return decoded;
  }
  return value;
}

constexpr const char* kBadIntegerMessage = "Response holds an invalid 64-bit integer.";
constexpr const char* kBadNameMessage = "A function name must not be empty, \".\" or \"..\".";

FunctionsError makeError(std::string status, std::string message, Value details = nullptr) {
  return FunctionsError{std::move(status), std::move(message), std::move(details)};
}

// Asks the signed-in user (if any) for what a call needs, then goes on; `then`
// may run on the main thread.
void withUser(std::function<void(std::shared_ptr<User> user, std::optional<std::string> token,
                                 std::optional<IDTokenResult> details)>
                  then) {
  // There are three outcomes: no user and nothing else; a user with token and details; or, when
  // the details cannot be had, a user with whatever getIDToken gives, which may be no token at
  // all. Callers must therefore not take a user to mean that a token or claims are present. The
  // lambdas hold the user so that it lives until `then` has run.
  auto auth = Auth::auth();
  auto user = auth ? auth->currentUser() : nullptr;
  if (!user) {
    then(nullptr, std::nullopt, std::nullopt);
    return;
  }
  user->getIDTokenResult([user, then](std::optional<IDTokenResult> result, std::optional<std::string>) {
    if (result) {
      then(user, result->token, result);
      return;
    }
    user->getIDToken([user, then](std::optional<std::string> token, std::optional<std::string>) {
      then(user, token, std::nullopt);
    });
  });
}

}  // namespace

// ---- Errors and the protocol ----

std::string FunctionsError::code() const {
  // A status outside the table, an empty one included, reads as "unknown".
  for (const auto& [code, name] : kCodes) {
    if (status == name) return code;
  }
  return "unknown";
}

std::string FunctionsError::description() const { return message.empty() ? status : message; }

std::optional<std::string> Functions::statusForCode(const std::string& code) {
  for (const auto& [known, name] : kCodes) {
    if (code == known) return std::string(name);
  }
  return std::nullopt;
}

// Looks at the body before the HTTP status, so an error object decides the outcome even under a
// 200. An "error" member that is not an object is ignored here, and the answer is then judged by
// its HTTP status and its data.
FunctionsResult Functions::resultFromResponse(unsigned httpStatus, const Value& body) {
  if (body.is_object()) {
    if (auto error = body.find("error"); error != body.end() && error->is_object()) {
      std::string status = stringOr(*error, "status");
      bool known = false;
      for (const auto& [code, name] : kCodes) known = known || status == name;
      // A status outside the table is replaced by the one the HTTP status stands for. An error
      // must never carry "OK", hence the next step: an error with status "odd" under HTTP 200
      // becomes "OK" here and then "INTERNAL", while under HTTP 404 it becomes "NOT_FOUND".
      if (!known) status = statusForHttp(httpStatus);
      if (status == "OK") status = "INTERNAL";
      std::string message = stringOr(*error, "message", status);
      const Value details = error->value("details", Value(nullptr));
      // Details that cannot be decoded are passed on as they came, so that a bad integer in them
      // does not hide the function's own error. In a successful answer the same bad integer turns
      // the whole result into an error.
      return {nullptr, makeError(status, message, decode(details).value_or(details))};
    }
  }
  if (httpStatus < 200 || httpStatus >= 300) {
    const std::string status = statusForHttp(httpStatus);
    return {nullptr, makeError(status == "OK" ? "INTERNAL" : status, status == "OK" ? "INTERNAL" : status)};
  }
  if (!body.is_object() || !(body.contains("result") || body.contains("data"))) {
    return {nullptr, makeError("INTERNAL", "Response is missing data field.")};
  }
  // "result" wins when both members are present. The check above guarantees that the chosen key
  // exists, which operator[] on a const value requires.
  auto data = decode(body.contains("result") ? body["result"] : body["data"]);
  if (!data) return {nullptr, makeError("INTERNAL", kBadIntegerMessage)};
  return {std::move(*data), std::nullopt};
}

std::optional<FunctionsError> Functions::checkName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return makeError("INVALID_ARGUMENT", kBadNameMessage);
  }
  return std::nullopt;
}

// Works byte by byte, so "a/b" becomes "a%2Fb" and a two-byte UTF-8 letter becomes two escapes.
// The byte is unsigned because std::isalnum is undefined for negative values. Dots stay as they
// are, which is why checkName() has to refuse "." and ".." beforehand.
std::string Functions::pathSegment(const std::string& name) {
  std::string segment;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      segment += static_cast<char>(c);
    } else {
      segment += fmt::format("%{:02X}", c);
    }
  }
  return segment;
}

// The client is chosen on first use and then kept, so a later change of the environment variable
// or the bundle has no effect while the slot is filled. The lock is held throughout the choice, so
// two threads asking at once get the same client.
std::shared_ptr<Functions> Functions::functions() {
  std::lock_guard lock(SharedSlot<Functions>::mutex());
  auto& slot = SharedSlot<Functions>::instance();
  if (!slot) {
    auto app = FirebaseApp::defaultApp();
    const std::string project = app && !app->options().projectID.empty() ? app->options().projectID : "demo-project";
    const char* emulator = std::getenv("FUNCTIONS_EMULATOR_HOST");
    auto bundle = Bundle::mainBundle();
    const std::string source = bundle ? bundle->bundlePath() + "/functions/index.js" : std::string();
    std::error_code ec;
    // An emulator variable that is set but empty counts as not set. The file test takes an error
    // code, so an unreadable path leads on to the service instead of throwing.
    if (emulator && *emulator) {
      slot = HttpFunctions::emulator(emulator, project);
    } else if (!source.empty() && std::filesystem::is_regular_file(source, ec)) {
      slot = std::make_shared<EmbeddedFunctions>(source);
    } else {
      slot = HttpFunctions::service(project);
    }
  }
  return slot;
}

// Setting null empties the slot, and the next functions() call then chooses a client afresh.
void Functions::setFunctions(std::shared_ptr<Functions> functions) {
  std::lock_guard lock(SharedSlot<Functions>::mutex());
  SharedSlot<Functions>::instance() = std::move(functions);
}

// ---- Over HTTP ----

HttpFunctions::HttpFunctions(std::string baseURL, unsigned timeoutSeconds)
    : baseURL_(std::move(baseURL)), timeoutSeconds_(timeoutSeconds) {}

std::shared_ptr<HttpFunctions> HttpFunctions::emulator(const std::string& hostAndPort, const std::string& projectId,
                                                       const std::string& region) {
  // The closing slash matters: call() appends the encoded name directly to this string.
  return std::make_shared<HttpFunctions>("http://" + hostAndPort + "/" + projectId + "/" + region + "/");
}

std::shared_ptr<HttpFunctions> HttpFunctions::service(const std::string& projectId, const std::string& region) {
  return std::make_shared<HttpFunctions>("https://" + region + "-" + projectId + ".cloudfunctions.net/");
}

// A refused name is answered at once on the calling thread, before any token is fetched. Otherwise
// the request goes out in a background job, with an Authorization header only when there is a
// token. The lambdas copy the URL, timeout and body and not `this`, so the client may be destroyed
// while a call is under way.
void HttpFunctions::call(const std::string& name, const Value& data, Completion completion) {
  if (auto refused = checkName(name)) {
    if (completion) completion({nullptr, std::move(refused)});
    return;
  }
  // A name becomes one path segment, never more.
  const std::string url = baseURL_ + pathSegment(name);
  const unsigned timeout = timeoutSeconds_;
  Value body = {{"data", data}};
  withUser([url, timeout, body, completion](std::shared_ptr<User>, std::optional<std::string> token,
                                            std::optional<IDTokenResult>) {
    // Shared by the job and its failure handler so that the call is answered once at most. The job
    // sets it before it runs the completion: if the completion itself throws, the handler finds it
    // set and stays silent.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    dispatch::globalAsync(
        [url, timeout, body, completion, token, answered] {
          net::HttpHeaders headers;
          if (token) headers.emplace_back("Authorization", "Bearer " + *token);
          auto answer = net::JsonHttpClient(timeout).post(url, body, headers);
          FunctionsResult result;
          if (!answer) {
            result.error = makeError("UNAVAILABLE", answer.error().message);
          } else {
            result = resultFromResponse(answer->status, answer->body);
          }
          answered->store(true);
          if (completion) completion(std::move(result));
        },
        [completion, answered](const std::string&) {
          // Whatever went wrong before the answer is this call's alone.
          if (!answered->exchange(true) && completion) completion({nullptr, makeError("INTERNAL", "INTERNAL")});
        });
  });
}

// ---- Embedded ----

std::string EmbeddedFunctions::runnerProgram() {
  // The variable's value is returned without a look at whether the program exists; a wrong path
  // shows only when start() fails. An empty value counts as not set.
  if (const char* path = std::getenv("LUMORA_FUNCTIONS_RUNNER"); path && *path) return path;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& candidate : {self.parent_path() / "lumora-functions",
                                  self.parent_path().parent_path() / "libexec/lumora/lumora-functions"}) {
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
  }
#ifdef LUMORA_FUNCTIONS_RUNNER_BUILT
  return LUMORA_FUNCTIONS_RUNNER_BUILT;
#else
  return "lumora-functions";
#endif
}

// The running runner process, owned by the worker thread.
struct EmbeddedFunctions::Child {
  // A pid above zero means there is a process still to be reaped, and running() rests on that
  // alone. A runner that died on its own therefore counts as running until a read or write fails
  // and stop() is called.
  pid_t pid = -1;
  int fd = -1;         // our end of the socket pair that is the runner's standard input and output
  std::string buffer;  // read past the last whole line

  enum class Read { Line, Timeout, Closed, Stopped };

  ~Child() { stop(); }
  bool running() const { return pid > 0; }

  // Ends the process at once (it may be in the middle of anything) and reaps it.
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      // A signal can interrupt the wait, and giving up then would leave a zombie behind.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (fd >= 0) ::close(fd);
    pid = -1;
    fd = -1;
    // Bytes left over from the dead process must not be read as the first line of the next one.
    // With all three fields reset, stop() can be called again without effect, as the destructor
    // may do.
    buffer.clear();
  }

  // Expects no process to be running, since pid and fd are overwritten. On failure it fills
  // `error` and leaves the child as not running.
  bool start(const std::string& program, const std::string& source, std::string* error) {
    int pair[2];
    // Close-on-exec keeps both ends out of every program this process starts. The runner still
    // gets its end, because the copies that dup2 makes on descriptors 0 and 1 do not carry the
    // flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    std::string programArg = program, sourceArg = source, parentArg = std::to_string(::getpid());
    char* argv[] = {programArg.data(), sourceArg.data(), parentArg.data(), nullptr};
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    // The parent closes its copy of the runner's end whether or not the spawn worked. While that
    // copy stayed open, reading from our end would never report end of file after the runner had
    // ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed != 0) {
      ::close(pair[0]);
      // posix_spawn leaves the pid unspecified when it fails, and running() would trust a positive
      // leftover.
      pid = -1;
      *error = std::strerror(failed);
      return false;
    }
    fd = pair[0];
    return true;
  }

  // send() may take only part of the text, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a write to a runner that has ended into a plain false; without it SIGPIPE could end the
  // whole app.
  bool writeLine(const std::string& line) {
    std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits for the next line until `deadline`, or until `stopFd` is signalled.
  Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline, int stopFd) {
    // Buffered text is looked at before the clock, so a line that has already been read is
    // returned even after the deadline. One read may bring several lines or part of one: with
    // "a\nb" in the buffer this call returns "a", and "b" waits for its newline.
    for (;;) {
      if (auto end = buffer.find('\n'); end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return Read::Line;
      }
      // Rounds up, so that 0.3 ms left becomes a wait of 1 ms and not an early timeout. The wait
      // below is capped at a minute to fit poll's int argument; the loop then works out the time
      // left again, so longer limits still hold.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Read::Timeout;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) return Read::Closed;
      if (ready <= 0) continue;
      // Stopping is checked before the data, so that shutdown wins even when a line has arrived at
      // the same moment.
      if (fds[1].revents != 0) return Read::Stopped;
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return Read::Closed;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

// The worker starts inside the constructor and uses the queue, mutex and flag at once. Members are
// initialised in the order of their declaration, so worker_ must stay the last one declared.
EmbeddedFunctions::EmbeddedFunctions(std::string sourceFile, double timeLimitSeconds)
    : sourceFile_(std::move(sourceFile)),
      timeLimitSeconds_(timeLimitSeconds),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      worker_([this] { loop(); }) {}

// The worker can be waiting in two places: the condition variable wakes it when it is idle, the
// event descriptor when it is polling for the runner. The flag is set under the mutex so that the
// worker cannot miss it between its check and its wait. The descriptor is closed only after the
// join, because the worker may poll it until then.
EmbeddedFunctions::~EmbeddedFunctions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const std::uint64_t one = 1;
  if (stopFd_ >= 0) [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  if (worker_.joinable()) worker_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void EmbeddedFunctions::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void EmbeddedFunctions::loop() {
  Child child;  // killed when the loop ends: quitting never waits for a call
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;  // calls still waiting stay unanswered: their app is going away
      // The task is taken out under the lock but run without it, so post() does not have to wait
      // for a running call.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    dispatch::runGuarded("functions runner", [&] { task(child); });
  }
}

// Runs on the worker thread in the middle of a function's call, so the time it takes counts
// against that call's deadline.
Value EmbeddedFunctions::adminAnswer(const Value& request) {
  auto fail = [](const char* code, const std::string& message) {
    return Value{{"error", {{"code", code}, {"message", message}}}};
  };
  if (!request.is_object() || stringOr(request, "call") != "createCustomToken") {
    return fail("app/invalid-argument", "unknown admin call");
  }
  const Value uid = request.value("uid", Value(nullptr));
  // A missing uid reads as null and is refused like any other non-string. Only the type is checked
  // here; the text itself goes to createCustomToken, whose failure comes back as
  // "auth/invalid-argument".
  if (!uid.is_string()) return fail("auth/invalid-uid", "The uid must be a string of 1 to 128 characters.");
  const Value claims = request.value("claims", Value(nullptr));
  auto client = std::dynamic_pointer_cast<AuthClient>(Auth::auth());
  if (!client) return fail("auth/internal-error", "no authentication client");
  auto token = client->createCustomToken(uid.get<std::string>(), claims);
  if (!token) return fail("auth/invalid-argument", token.error().message);
  return {{"result", *token}};
}

void EmbeddedFunctions::call(const std::string& name, const Value& data, Completion completion) {
  withUser([this, name, data, completion](std::shared_ptr<User> user, std::optional<std::string>,
                                          std::optional<IDTokenResult> details) {
    Value auth = nullptr;
    // When the claims could not be fetched, the user is still passed on with an empty token
    // object, so the function sees a signed-in caller. Null stands for nobody signed in.
    if (user) auth = {{"uid", user->uid()}, {"token", details ? details->claims : Value::object()}};
    callWithAuth(name, data, auth, completion);
  });
}

void EmbeddedFunctions::callWithAuth(const std::string& name, const Value& data, const Value& auth,
                                     Completion completion) {
  if (auto refused = checkName(name)) {
    if (completion) completion({nullptr, std::move(refused)});
    return;
  }
  const double limit = timeLimitSeconds_;
  const std::string source = sourceFile_;
  const int stopFd = stopFd_;
  // The task copies all it needs and runs later on the worker thread. Its deadline is set when it
  // starts, so time spent queued behind other calls is not counted.
  post([name, data, auth, completion, limit, source, stopFd](Child& child) {
    using Clock = std::chrono::steady_clock;
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    // Starting a runner (the script's top level included) gets a span of its own, so
    // that a busy machine's slow start does not eat the call's time.
    auto deadline = Clock::now() + span;
    // Set before the completion runs, so that an exception thrown by the completion does not lead
    // to a second answer below.
    bool answered = false;
    auto finish = [&](FunctionsResult result) {
      answered = true;
      if (completion) completion(std::move(result));
    };
    auto internal = [&] { finish({nullptr, makeError("INTERNAL", "INTERNAL")}); };
    auto deadlineExceeded = [&] {
      child.stop();  // what ran away may have left anything behind: the next call starts afresh
      finish({nullptr, makeError("DEADLINE_EXCEEDED", "deadline-exceeded")});
    };
    // Reads the runner's next line; false when the call was answered (or dropped) instead.
    std::string line;
    // Once this returns false the call is over, and the caller must return without answering
    // again.
    auto next = [&]() -> bool {
      switch (child.readLine(line, deadline, stopFd)) {
        case Child::Read::Line: return true;
        case Child::Read::Timeout: deadlineExceeded(); return false;
        case Child::Read::Stopped: answered = true; return false;  // going away: nobody to answer
        case Child::Read::Closed:
          logf("Firebase Functions: the runner of {} ended during {}", source, name);
          child.stop();
          internal();
          return false;
      }
      return false;
    };
    const auto failed = dispatch::runGuarded("functions runner", [&] {
      // Only a fresh runner goes through the ready exchange; one kept from an earlier call gets
      // its request straight away.
      if (!child.running()) {
        std::string error;
        const std::string program = runnerProgram();
        if (!child.start(program, source, &error)) {
          logf("Firebase Functions: cannot start {}: {}", program, error);
          return internal();
        }
        if (!next()) return;
        auto ready = parseJson(line, false);
        if (!ready || !ready->is_object() || !ready->contains("ready")) {
          logf("Firebase Functions: cannot load {}: {}", source,
               ready && ready->is_object() ? stringOr(*ready, "loadError", line) : line);
          child.stop();  // the next call loads the script again
          return internal();
        }
        deadline = Clock::now() + span;
      }
      // The seconds left for this call, sent along as "limit". With a limit of 60 this is just
      // under 60, after a fresh start too, because the deadline has just been renewed.
      const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
      JsonError encoding;
      auto request = toJson({{"name", name}, {"data", data}, {"auth", auth}, {"limit", remaining}}, false, &encoding);
      // Nothing has been sent yet, so the runner is still in step and is kept for the next call.
      if (!request) return finish({nullptr, makeError("INVALID_ARGUMENT", encoding.description)});
      if (!child.writeLine(*request)) {
        logf("Firebase Functions: the runner of {} ended before {}", source, name);
        child.stop();
        return internal();
      }
      // A function may make several admin calls before its final answer. None of them renews the
      // deadline, so the whole exchange shares one time limit.
      for (;;) {
        if (!next()) return;
        auto answer = parseJson(line, false);
        if (!answer) return internal();
        if (answer->contains("stuck")) return deadlineExceeded();
        // The runner has no HTTP status to report, so 200 stands in for it: the body alone
        // decides, and an error whose status is not in the table ends up as INTERNAL.
        if (!answer->is_object() || !answer->contains("admin")) return finish(resultFromResponse(200, *answer));
        // The function asks the admin API (a custom token); the call goes on after the answer.
        if (!child.writeLine(toJson(adminAnswer((*answer)["admin"])).value_or("null"))) {
          child.stop();
          return internal();
        }
      }
    });
    if (failed) {
      logf("Firebase Functions: the call of {} ended with an exception: {}", name, *failed);
      // An exception before the answer may leave a reply unread in the socket, which the next call
      // would take for its own, so the runner is ended. If the call was already answered, the
      // exception is only logged.
      if (!answered) {
        child.stop();
        internal();
      }
    }
  });
}

}  // namespace lumora::firebase
