#include "platform/firebase/Functions.h"

#include <array>
#include <chrono>
#include <filesystem>

#include "platform/firebase/Auth.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/JsonHttp.h"

// JavaScriptCore's C interface, which WebKitGTK's library exports beside its GObject
// one (only the latter has headers): the GObject interface cannot stop a script
// that runs too long, the context group's execution time limit can.
extern "C" {
typedef const struct OpaqueJSContextGroup* JSContextGroupRef;
typedef const struct OpaqueJSContext* JSContextRef;
typedef struct OpaqueJSContext* JSGlobalContextRef;
typedef struct OpaqueJSString* JSStringRef;
typedef struct OpaqueJSClass* JSClassRef;
typedef const struct OpaqueJSValue* JSValueRef;
typedef struct OpaqueJSValue* JSObjectRef;
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JSGlobalContextRef JSGlobalContextCreate(JSClassRef globalObjectClass);
void JSGlobalContextRelease(JSGlobalContextRef context);
JSContextGroupRef JSContextGetGroup(JSContextRef context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* data);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
JSStringRef JSStringCreateWithUTF8CString(const char* text);
void JSStringRelease(JSStringRef text);
size_t JSStringGetMaximumUTF8CStringSize(JSStringRef text);
size_t JSStringGetUTF8CString(JSStringRef text, char* buffer, size_t size);
JSValueRef JSEvaluateScript(JSContextRef context, JSStringRef script, JSObjectRef thisObject, JSStringRef sourceURL,
                            int startingLineNumber, JSValueRef* exception);
JSStringRef JSValueToStringCopy(JSContextRef context, JSValueRef value, JSValueRef* exception);
}

namespace lumora::firebase {
namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Functions>& sharedSlot() {
  static std::shared_ptr<Functions> functions;
  return functions;
}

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
    default: return status >= 200 && status < 300 ? "OK" : "UNKNOWN";
  }
}

// Values the protocol wraps: 64-bit integers travel as {"@type": ..., "value": "123"}.
Value decode(const Value& value) {
  if (value.is_object()) {
    auto type = value.find("@type");
    if (type != value.end() && type->is_string() && value.contains("value") && value["value"].is_string()) {
      const std::string& name = type->get_ref<const std::string&>();
      const std::string& text = value["value"].get_ref<const std::string&>();
      if (name == "type.googleapis.com/google.protobuf.Int64Value") return std::stoll(text);
      if (name == "type.googleapis.com/google.protobuf.UInt64Value") return std::stoull(text);
    }
    Value decoded = Value::object();
    for (const auto& [key, member] : value.items()) decoded[key] = decode(member);
    return decoded;
  }
  if (value.is_array()) {
    Value decoded = Value::array();
    for (const auto& element : value) decoded.push_back(decode(element));
    return decoded;
  }
  return value;
}

FunctionsError makeError(std::string status, std::string message, Value details = nullptr) {
  return FunctionsError{std::move(status), std::move(message), std::move(details)};
}

// Asks the signed-in user (if any) for what a call needs, then goes on; `then`
// may run on the main thread.
void withUser(std::function<void(std::shared_ptr<User> user, std::optional<std::string> token,
                                 std::optional<IDTokenResult> details)>
                  then) {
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

FunctionsResult Functions::resultFromResponse(unsigned httpStatus, const Value& body) {
  if (body.is_object()) {
    if (auto error = body.find("error"); error != body.end() && error->is_object()) {
      std::string status = stringOr(*error, "status");
      bool known = false;
      for (const auto& [code, name] : kCodes) known = known || status == name;
      if (!known) status = statusForHttp(httpStatus);
      if (status == "OK") status = "INTERNAL";
      std::string message = stringOr(*error, "message", status);
      return {nullptr, makeError(status, message, decode(error->value("details", Value(nullptr))))};
    }
  }
  if (httpStatus < 200 || httpStatus >= 300) {
    const std::string status = statusForHttp(httpStatus);
    return {nullptr, makeError(status == "OK" ? "INTERNAL" : status, status == "OK" ? "INTERNAL" : status)};
  }
  if (!body.is_object() || !(body.contains("result") || body.contains("data"))) {
    return {nullptr, makeError("INTERNAL", "Response is missing data field.")};
  }
  return {decode(body.contains("result") ? body["result"] : body["data"]), std::nullopt};
}

std::shared_ptr<Functions> Functions::functions() {
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) {
    auto app = FirebaseApp::defaultApp();
    const std::string project = app && !app->options().projectID.empty() ? app->options().projectID : "demo-project";
    const char* emulator = std::getenv("FUNCTIONS_EMULATOR_HOST");
    auto bundle = Bundle::mainBundle();
    const std::string source = bundle ? bundle->bundlePath() + "/functions/index.js" : std::string();
    std::error_code ec;
    if (emulator && *emulator) {
      sharedSlot() = HttpFunctions::emulator(emulator, project);
    } else if (!source.empty() && std::filesystem::is_regular_file(source, ec)) {
      sharedSlot() = std::make_shared<EmbeddedFunctions>(source);
    } else {
      sharedSlot() = HttpFunctions::service(project);
    }
  }
  return sharedSlot();
}

void Functions::setFunctions(std::shared_ptr<Functions> functions) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(functions);
}

// ---- Over HTTP ----

HttpFunctions::HttpFunctions(std::string baseURL, unsigned timeoutSeconds)
    : baseURL_(std::move(baseURL)), timeoutSeconds_(timeoutSeconds) {}

std::shared_ptr<HttpFunctions> HttpFunctions::emulator(const std::string& hostAndPort, const std::string& projectId,
                                                       const std::string& region) {
  return std::make_shared<HttpFunctions>("http://" + hostAndPort + "/" + projectId + "/" + region + "/");
}

std::shared_ptr<HttpFunctions> HttpFunctions::service(const std::string& projectId, const std::string& region) {
  return std::make_shared<HttpFunctions>("https://" + region + "-" + projectId + ".cloudfunctions.net/");
}

void HttpFunctions::call(const std::string& name, const Value& data, Completion completion) {
  // A name becomes one path segment, never more.
  std::string segment;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      segment += static_cast<char>(c);
    } else {
      segment += fmt::format("%{:02X}", c);
    }
  }
  const std::string url = baseURL_ + segment;
  const unsigned timeout = timeoutSeconds_;
  Value body = {{"data", data}};
  withUser([url, timeout, body, completion](std::shared_ptr<User>, std::optional<std::string> token,
                                            std::optional<IDTokenResult>) {
    dispatch::globalAsync([url, timeout, body, completion, token] {
      net::HttpHeaders headers;
      if (token) headers.emplace_back("Authorization", "Bearer " + *token);
      auto answer = net::JsonHttpClient(timeout).post(url, body, headers);
      FunctionsResult result;
      if (!answer) {
        result.error = makeError("UNAVAILABLE", answer.error().message);
      } else {
        result = resultFromResponse(answer->status, answer->body);
      }
      if (completion) completion(std::move(result));
    });
  });
}

// ---- Embedded ----

namespace {

// What every context starts with: module, exports, require with the wrappers of
// firebase-functions, timers, and the call entry point.
constexpr const char* kPrelude = R"JS(
(function (global) {
  'use strict';
  var codes = ['ok', 'cancelled', 'unknown', 'invalid-argument', 'deadline-exceeded', 'not-found',
    'already-exists', 'permission-denied', 'resource-exhausted', 'failed-precondition', 'aborted',
    'out-of-range', 'unimplemented', 'internal', 'unavailable', 'data-loss', 'unauthenticated'];
  function HttpsError(code, message, details) {
    if (codes.indexOf(code) < 0) throw new Error('Unknown error code: ' + code + '.');
    var error = new Error(message);
    Object.setPrototypeOf(error, HttpsError.prototype);
    error.code = code;
    error.details = details;
    return error;
  }
  HttpsError.prototype = Object.create(Error.prototype);
  HttpsError.prototype.constructor = HttpsError;
  HttpsError.prototype.name = 'HttpsError';

  function withForm(handler, form) {
    if (typeof handler !== 'function') throw new TypeError('onCall needs a function');
    var callable = function (data, context) { return handler(data, context); };
    callable.__lumoraForm = form;
    callable.__lumoraHandler = handler;
    return callable;
  }
  var logger = {};
  ['log', 'info', 'debug', 'warn', 'error', 'write'].forEach(function (name) { logger[name] = function () {}; });
  var v2https = {
    onCall: function (options, handler) { return withForm(typeof options === 'function' ? options : handler, 'request'); },
    HttpsError: HttpsError,
  };
  var v1 = {
    https: { onCall: function (handler) { return withForm(handler, 'data'); }, HttpsError: HttpsError },
    logger: logger,
    region: function () { return v1; },
    runWith: function () { return v1; },
  };
  var modules = {
    'firebase-functions': v1, 'firebase-functions/v1': v1, 'firebase-functions/v1/https': v1.https,
    'firebase-functions/v2': { https: v2https, logger: logger }, 'firebase-functions/v2/https': v2https,
    'firebase-functions/https': v2https, 'firebase-functions/logger': logger,
  };
  global.module = { exports: {} };
  global.exports = global.module.exports;
  global.require = function (name) {
    if (Object.prototype.hasOwnProperty.call(modules, name)) return modules[name];
    throw new Error("Cannot find module '" + name + "'");
  };

  var timers = [], nextTimer = 1, started = Date.now();
  global.setTimeout = function (fn, ms) {
    var args = Array.prototype.slice.call(arguments, 2);
    var id = nextTimer++;
    timers.push({ id: id, due: Date.now() + Math.max(0, +ms || 0), fn: fn, args: args });
    return id;
  };
  global.clearTimeout = function (id) { timers = timers.filter(function (t) { return t.id !== id; }); };
  global.__lumoraNextTimer = function () {
    if (!timers.length) return -1;
    var due = Math.min.apply(null, timers.map(function (t) { return t.due; }));
    return Math.max(0, due - Date.now());
  };
  global.__lumoraRunTimers = function () {
    var now = Date.now();
    var ready = timers.filter(function (t) { return t.due <= now; }).sort(function (a, b) { return a.due - b.due || a.id - b.id; });
    timers = timers.filter(function (t) { return t.due > now; });
    ready.forEach(function (t) { t.fn.apply(null, t.args); });
  };
  global.console = global.console || { log: function () {}, info: function () {}, warn: function () {}, error: function () {} };

  function statusOf(code) { return code.toUpperCase().replace(/-/g, '_'); }
  function errorOf(e) {
    if (e && typeof e === 'object' && typeof e.code === 'string' && codes.indexOf(e.code) >= 0 && e.code !== 'ok') {
      var error = { status: statusOf(e.code), message: String(e.message === undefined ? '' : e.message) };
      if (e.details !== undefined) error.details = e.details;
      return error;
    }
    return { status: 'INTERNAL', message: 'INTERNAL' };
  }
  function answer(outcome, value) {
    try {
      outcome.json = JSON.stringify(value);
    } catch (e) {
      outcome.json = JSON.stringify({ error: { status: 'INTERNAL', message: 'INTERNAL' } });
    }
    outcome.done = true;
  }
  global.__lumoraCall = function (name, dataJson, authJson) {
    var outcome = global.__lumoraOutcome = { done: false, json: '' };
    var exported = global.module.exports;
    var fn = Object.prototype.hasOwnProperty.call(exported, name) ? exported[name] : undefined;
    if (typeof fn !== 'function') return answer(outcome, { error: { status: 'NOT_FOUND', message: 'NOT_FOUND' } });
    try {
      var data = JSON.parse(dataJson), auth = authJson ? JSON.parse(authJson) : undefined;
      var value = fn.__lumoraForm === 'request'
        ? fn.__lumoraHandler({ data: data, auth: auth })
        : (fn.__lumoraHandler || fn)(data, { auth: auth });
      Promise.resolve(value).then(function (result) {
        answer(outcome, { result: result === undefined ? null : result });
      }, function (e) {
        answer(outcome, { error: errorOf(e) });
      });
    } catch (e) {
      answer(outcome, { error: errorOf(e) });
    }
  };
})(this);
)JS";

std::string jsString(JSContextRef context, JSValueRef value) {
  if (!value) return {};
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  if (!text) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
  out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
  JSStringRelease(text);
  return out;
}

bool terminate(JSContextRef, void*) { return true; }

}  // namespace

// One JavaScriptCore context with the functions loaded, owned by the worker thread.
struct EmbeddedFunctions::Runner {
  JSGlobalContextRef context = nullptr;
  std::string loadError;  // why the script could not be loaded (empty: it was)

  ~Runner() { reset(); }
  void reset() {
    if (context) JSGlobalContextRelease(context);
    context = nullptr;
    loadError.clear();
  }

  // Evaluates `script`; the result as text, or the exception's text in `error`.
  // `timedOut` is set when the time limit ended it.
  std::string evaluate(const std::string& script, double limitSeconds, bool* timedOut, std::string* error,
                       const char* sourceURL = "lumora://functions") {
    // Only evaluations that may run the app's code get the time limit (limit > 0).
    JSContextGroupRef group = JSContextGetGroup(context);
    const auto started = std::chrono::steady_clock::now();
    if (limitSeconds > 0) JSContextGroupSetExecutionTimeLimit(group, limitSeconds, terminate, nullptr);
    JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
    JSStringRef url = JSStringCreateWithUTF8CString(sourceURL);
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(context, text, nullptr, url, 1, &exception);
    JSStringRelease(text);
    JSStringRelease(url);
    if (limitSeconds > 0) JSContextGroupClearExecutionTimeLimit(group);
    if (exception) {
      if (error) *error = jsString(context, exception);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (timedOut) *timedOut = limitSeconds > 0 && elapsed >= limitSeconds * 0.9;
      return {};
    }
    return jsString(context, value);
  }

  bool ensureLoaded(const std::string& sourceFile, double limitSeconds, bool* timedOut) {
    if (context) return loadError.empty();
    context = JSGlobalContextCreate(nullptr);
    std::string error;
    evaluate(kPrelude, limitSeconds, nullptr, &error);
    if (!error.empty()) {
      loadError = "the prelude failed: " + error;
    } else if (auto source = readFile(sourceFile); !source) {
      loadError = "cannot read " + sourceFile;
    } else {
      evaluate("(function (exports, module, require) {" + *source + "\n})(module.exports, module, require);",
               limitSeconds, timedOut, &error, sourceFile.c_str());
      if (!error.empty()) loadError = error;
    }
    if (!loadError.empty()) logf("Firebase Functions: cannot load {}: {}", sourceFile, loadError);
    return loadError.empty();
  }
};

EmbeddedFunctions::EmbeddedFunctions(std::string sourceFile, double timeLimitSeconds)
    : sourceFile_(std::move(sourceFile)), timeLimitSeconds_(timeLimitSeconds), worker_([this] { loop(); }) {}

EmbeddedFunctions::~EmbeddedFunctions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void EmbeddedFunctions::post(std::function<void(Runner&)> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void EmbeddedFunctions::loop() {
  Runner runner;
  for (;;) {
    std::function<void(Runner&)> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(runner);
  }
}

void EmbeddedFunctions::call(const std::string& name, const Value& data, Completion completion) {
  withUser([this, name, data, completion](std::shared_ptr<User> user, std::optional<std::string>,
                                          std::optional<IDTokenResult> details) {
    Value auth = nullptr;
    if (user) auth = {{"uid", user->uid()}, {"token", details ? details->claims : Value::object()}};
    callWithAuth(name, data, auth, completion);
  });
}

void EmbeddedFunctions::callWithAuth(const std::string& name, const Value& data, const Value& auth,
                                     Completion completion) {
  const double limit = timeLimitSeconds_;
  const std::string source = sourceFile_;
  post([name, data, auth, completion, limit, source](Runner& runner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    auto remaining = [&] {
      return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    auto finish = [&](FunctionsResult result) {
      if (completion) completion(std::move(result));
    };
    auto deadlineExceeded = [&] {
      runner.reset();  // what ran away may have left anything behind: start afresh
      finish({nullptr, makeError("DEADLINE_EXCEEDED", "deadline-exceeded")});
    };
    bool timedOut = false;
    if (!runner.ensureLoaded(source, limit, &timedOut)) {
      if (timedOut) return deadlineExceeded();
      runner.reset();
      return finish({nullptr, makeError("INTERNAL", "INTERNAL")});
    }
    auto quoted = [](const std::string& text) { return Value(text).dump(); };
    std::string error;
    runner.evaluate("__lumoraCall(" + quoted(name) + ", " + quoted(data.dump()) + ", " +
                        quoted(auth.is_null() ? std::string() : auth.dump()) + ")",
                    std::max(remaining(), 0.001), &timedOut, &error);
    if (timedOut) return deadlineExceeded();
    // The outcome's JSON once settled; "" while it waits (then the timers go on).
    const char* outcome = "__lumoraOutcome.done ? __lumoraOutcome.json : ''";
    std::string json;
    for (;;) {
      json = runner.evaluate(outcome, 0, nullptr, nullptr);
      if (!json.empty()) break;
      double next = -1;
      try {
        next = std::stod(runner.evaluate("String(__lumoraNextTimer())", 0, nullptr, nullptr));
      } catch (const std::exception&) {
      }
      // A promise that nothing is left to settle, or a timer past the deadline.
      if (next < 0 || next / 1000 >= remaining()) return deadlineExceeded();
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next));
      runner.evaluate("__lumoraRunTimers()", std::max(remaining(), 0.001), &timedOut, &error);
      if (timedOut) return deadlineExceeded();
    }
    auto answer = parseJson(json, false);
    if (!answer) return finish({nullptr, makeError("INTERNAL", "INTERNAL")});
    finish(resultFromResponse(200, *answer));
  });
}

}  // namespace lumora::firebase
