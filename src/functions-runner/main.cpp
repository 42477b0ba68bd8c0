// lumora-functions: runs the app's callable functions (the bundle's
// "functions/index.js") for EmbeddedFunctions, in a process of its own, so that a
// call that never ends can be ended for certain: JavaScriptCore's time limit stops
// loops but not an endless chain of promise reactions, a process can always be
// killed. The parent kills this one at a call's deadline and starts another.
//
//   lumora-functions SCRIPT [PARENT_PID]
//
// The first line written to standard output says whether the script loaded:
// {"ready":true} or {"loadError":"..."}. Then each line read from standard input is
// one call, {"name", "data", "auth" (null when signed out), "limit" (seconds)}, and
// is answered with one line: the callable protocol's {"result": ...} or
// {"error": {"status", "message", "details"}}, or {"stuck":true} when the call can
// no longer end in time (a promise that nothing is left to settle, or its next timer
// due after the deadline). Nothing else is written to standard output, except that
// during a call the functions' admin API (require("firebase-admin")) asks the parent
// with a line {"admin": {"call", ...}} and reads its answer line, {"result"} or
// {"error": {"code", "message"}}, before it goes on.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

// JavaScriptCore's C interface, which WebKitGTK's JavaScriptCore library exports
// beside its GObject one (only the latter has headers).
extern "C" {
typedef const struct OpaqueJSContext* JSContextRef;
typedef struct OpaqueJSContext* JSGlobalContextRef;
typedef struct OpaqueJSString* JSStringRef;
typedef struct OpaqueJSClass* JSClassRef;
typedef const struct OpaqueJSValue* JSValueRef;
typedef struct OpaqueJSValue* JSObjectRef;
JSGlobalContextRef JSGlobalContextCreate(JSClassRef globalObjectClass);
JSStringRef JSStringCreateWithUTF8CString(const char* text);
void JSStringRelease(JSStringRef text);
size_t JSStringGetMaximumUTF8CStringSize(JSStringRef text);
size_t JSStringGetUTF8CString(JSStringRef text, char* buffer, size_t size);
JSValueRef JSEvaluateScript(JSContextRef context, JSStringRef script, JSObjectRef thisObject, JSStringRef sourceURL,
                            int startingLineNumber, JSValueRef* exception);
JSStringRef JSValueToStringCopy(JSContextRef context, JSValueRef value, JSValueRef* exception);
typedef JSValueRef (*JSObjectCallAsFunctionCallback)(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                                                    size_t argumentCount, const JSValueRef arguments[],
                                                    JSValueRef* exception);
JSObjectRef JSObjectMakeFunctionWithCallback(JSContextRef context, JSStringRef name,
                                             JSObjectCallAsFunctionCallback callAsFunction);
JSObjectRef JSContextGetGlobalObject(JSContextRef context);
void JSObjectSetProperty(JSContextRef context, JSObjectRef object, JSStringRef propertyName, JSValueRef value,
                         unsigned attributes, JSValueRef* exception);
JSValueRef JSValueMakeString(JSContextRef context, JSStringRef string);
}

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

  var timers = [], nextTimer = 1;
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
  // One call: starts it and answers its time limit in seconds; the outcome is read
  // from __lumoraOutcome once it is done.
  global.__lumoraCall = function (line) {
    var outcome = global.__lumoraOutcome = { done: false, json: '' };
    var request = JSON.parse(line);
    var name = String(request.name);
    var exported = global.module.exports;
    var fn = Object.prototype.hasOwnProperty.call(exported, name) ? exported[name] : undefined;
    if (typeof fn !== 'function') {
      answer(outcome, { error: { status: 'NOT_FOUND', message: 'NOT_FOUND' } });
      return request.limit;
    }
    try {
      var data = request.data === undefined ? null : request.data;
      var auth = request.auth === null ? undefined : request.auth;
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
    return request.limit;
  };
})(this);
)JS";

// The admin API of firebase-admin that the app's functions may use: custom tokens,
// made by the app (signed with the project's service key) through __lumoraAdmin.
constexpr const char* kAdminModules = R"JS(
(function (global) {
  'use strict';
  var ask = global.__lumoraAdmin;
  delete global.__lumoraAdmin;
  function call(request) {
    return new Promise(function (resolve, reject) {
      var answer = JSON.parse(ask(JSON.stringify(request)));
      if (answer.error) {
        var error = new Error(answer.error.message);
        error.code = answer.error.code;
        reject(error);
      } else {
        resolve(answer.result);
      }
    });
  }
  var auth = {
    createCustomToken: function (uid, claims) {
      return call({ call: 'createCustomToken', uid: uid, claims: claims === undefined ? null : claims });
    },
  };
  var admin = { apps: [], auth: function () { return auth; } };
  admin.initializeApp = function () { if (!admin.apps.length) admin.apps.push({ name: '[DEFAULT]' }); return admin.apps[0]; };
  var modules = {
    'firebase-admin': admin,
    'firebase-admin/app': { initializeApp: admin.initializeApp, getApps: function () { return admin.apps; } },
    'firebase-admin/auth': { getAuth: function () { return auth; } },
  };
  var base = global.require;
  global.require = function (name) {
    if (Object.prototype.hasOwnProperty.call(modules, name)) return modules[name];
    return base(name);
  };
})(this);
)JS";

JSGlobalContextRef gContext = nullptr;

std::string text(JSValueRef value) {
  if (!value) return {};
  JSStringRef string = JSValueToStringCopy(gContext, value, nullptr);
  if (!string) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(string), '\0');
  out.resize(JSStringGetUTF8CString(string, out.data(), out.size()) - 1);
  JSStringRelease(string);
  return out;
}

// Evaluates `script`: its value as text, or the exception's text in `error`.
std::string evaluate(const std::string& script, std::string* error = nullptr,
                     const char* sourceURL = "lumora://functions") {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSStringRef url = JSStringCreateWithUTF8CString(sourceURL);
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(gContext, source, nullptr, url, 1, &exception);
  JSStringRelease(source);
  JSStringRelease(url);
  if (exception) {
    const std::string thrown = text(exception);
    if (error) *error = thrown.empty() ? "exception" : thrown;
    return {};
  }
  return text(value);
}

std::string jsonString(const std::string& value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// __lumoraAdmin(request text): asks the parent, answers its line.
JSValueRef askParent(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[],
                     JSValueRef*) {
  const std::string request = count > 0 ? text(arguments[0]) : std::string("null");
  say("{\"admin\":" + request + "}");
  std::string line;
  if (!std::getline(std::cin, line)) std::exit(0);  // the parent is gone
  JSStringRef answer = JSStringCreateWithUTF8CString(line.c_str());
  JSValueRef value = JSValueMakeString(context, answer);
  JSStringRelease(answer);
  return value;
}

std::string load(const char* sourceFile) {
  std::string error;
  evaluate(kPrelude, &error);
  if (!error.empty()) return "the prelude failed: " + error;
  JSStringRef name = JSStringCreateWithUTF8CString("__lumoraAdmin");
  JSObjectSetProperty(gContext, JSContextGetGlobalObject(gContext), name,
                      JSObjectMakeFunctionWithCallback(gContext, name, askParent), 0, nullptr);
  JSStringRelease(name);
  evaluate(kAdminModules, &error);
  if (!error.empty()) return "the admin modules failed: " + error;
  std::ifstream in(sourceFile, std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  if (!in) return std::string("cannot read ") + sourceFile;
  evaluate("(function (exports, module, require) {" + source.str() + "\n})(module.exports, module, require);", &error,
           sourceFile);
  return error;
}

// Runs one call and answers it.
void call(const std::string& line) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::string error;
  double limit = 0;
  try {
    limit = std::stod(evaluate("__lumoraCall(" + jsonString(line) + ")", &error));
  } catch (const std::exception&) {
  }
  if (!error.empty()) return say(R"({"error":{"status":"INTERNAL","message":"INTERNAL"}})");
  const auto deadline = started + std::chrono::duration<double>(limit);
  for (;;) {
    const std::string outcome = evaluate("__lumoraOutcome.done ? __lumoraOutcome.json : ''");
    if (!outcome.empty()) return say(outcome);
    double next = -1;
    try {
      next = std::stod(evaluate("String(__lumoraNextTimer())"));
    } catch (const std::exception&) {
    }
    if (next < 0 || Clock::now() + std::chrono::duration<double, std::milli>(next) >= deadline) {
      return say(R"({"stuck":true})");
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next));
    evaluate("__lumoraRunTimers()");  // a timer that throws ends only itself
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: lumora-functions SCRIPT [PARENT_PID]\n");
    return 2;
  }
  // Ends with the thread that started it, also when that ends without a word (and
  // at once when it already has).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc == 3 && std::to_string(getppid()) != argv[2]) return 1;
  gContext = JSGlobalContextCreate(nullptr);
  if (const std::string error = load(argv[1]); !error.empty()) {
    say("{\"loadError\":" + jsonString(error) + "}");
  } else {
    say(R"({"ready":true})");
  }
  std::string line;
  while (std::getline(std::cin, line)) call(line);
  return 0;
}
