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

// What every context starts with (js/embedded/functions-prelude.js), embedded at build time.
#include "embedded/functions-prelude.js.h"
// The firebase-admin modules (js/embedded/functions-admin.js), likewise.
#include "embedded/functions-admin.js.h"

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
  evaluate(std::string(lumora::embedded::kFunctionsPrelude), &error, "lumora://functions-prelude.js");
  if (!error.empty()) return "the prelude failed: " + error;
  JSStringRef name = JSStringCreateWithUTF8CString("__lumoraAdmin");
  JSObjectSetProperty(gContext, JSContextGetGlobalObject(gContext), name,
                      JSObjectMakeFunctionWithCallback(gContext, name, askParent), 0, nullptr);
  JSStringRelease(name);
  evaluate(std::string(lumora::embedded::kFunctionsAdmin), &error, "lumora://functions-admin.js");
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
