// The callable-functions client: calls a function by name with JSON data and
// answers its result or a FunctionsError, the way the service's callable protocol
// describes them.
//
// Two transports:
// - HttpFunctions: the protocol over HTTP (libsoup): POST {"data": ...} to the
//   function's URL with the signed-in user's ID token as a bearer token; the answer
//   is {"result": ...} or {"error": {"status", "message", "details"}}. The URL is the
//   Functions emulator's ("http://HOST:PORT/PROJECT/REGION/NAME") or the service's
//   ("https://REGION-PROJECT.cloudfunctions.net/NAME").
// - EmbeddedFunctions: the app's own functions (the bundle's "functions/index.js")
//   run in a JavaScriptCore context in a process of their own (the program
//   lumora-functions), which is killed at a call's deadline; see below.
//
// Functions::functions() is the shared client: HttpFunctions to the emulator when
// FUNCTIONS_EMULATOR_HOST names one, else EmbeddedFunctions when the bundle has
// "functions/index.js", else HttpFunctions to the service for the app's project.
// Completions run on a worker thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

struct FunctionsError {
  std::string status;  // the protocol's code: "NOT_FOUND", "INVALID_ARGUMENT", "INTERNAL", ...
  std::string message;
  Value details;  // null when the function gave none

  // The code as script writes it ("not-found").
  std::string code() const;
  // What the error says to a person: its message, or its status when it has none.
  std::string description() const;
  bool operator==(const FunctionsError&) const = default;
};

// The function's data (null when it returned nothing), or its error.
struct FunctionsResult {
  Value data;
  std::optional<FunctionsError> error;
};

class Functions {
 public:
  using Completion = std::function<void(FunctionsResult result)>;
  virtual ~Functions() = default;

  static std::shared_ptr<Functions> functions();
  static void setFunctions(std::shared_ptr<Functions> functions);

  virtual void call(const std::string& name, const Value& data, Completion completion) = 0;

  // The protocol's statuses: "invalid-argument" -> "INVALID_ARGUMENT"; none for an
  // unknown code.
  static std::optional<std::string> statusForCode(const std::string& code);
  // An answer of the callable protocol (HTTP status and body) as a result. Never
  // throws: a 64-bit integer wrapper that does not hold such an integer makes the
  // answer INTERNAL "Response holds an invalid 64-bit integer.".
  static FunctionsResult resultFromResponse(unsigned httpStatus, const Value& body);
  // The refusal of a name that cannot be one path segment ("", ".", ".."):
  // INVALID_ARGUMENT; nullopt for every other name.
  static std::optional<FunctionsError> checkName(const std::string& name);
  // A name as exactly one URL path segment: everything but letters, digits and
  // "-._~" percent-encoded (so "/", "?", "#" and "%" stay inside the segment).
  static std::string pathSegment(const std::string& name);
};

class HttpFunctions : public Functions {
 public:
  // `baseURL`: "http://127.0.0.1:5001/PROJECT/us-central1/" or
  // "https://us-central1-PROJECT.cloudfunctions.net/"; the name is appended.
  explicit HttpFunctions(std::string baseURL, unsigned timeoutSeconds = 70);
  static std::shared_ptr<HttpFunctions> emulator(const std::string& hostAndPort, const std::string& projectId,
                                                 const std::string& region = "us-central1");
  static std::shared_ptr<HttpFunctions> service(const std::string& projectId, const std::string& region = "us-central1");

  void call(const std::string& name, const Value& data, Completion completion) override;
  const std::string& baseURL() const { return baseURL_; }

 private:
  std::string baseURL_;
  unsigned timeoutSeconds_;
};

// Runs the functions of one script file, in the form
//   exports.name = (data, context) => value          (or a promise of one)
// or with firebase-functions' own wrappers, which the context offers through
// require(): `onCall(request => ...)` from "firebase-functions/v2/https" (also
// "firebase-functions/https") and `functions.https.onCall((data, context) => ...)`
// from "firebase-functions" (also ".../v1"), with `HttpsError`. `context.auth` /
// `request.auth` is {uid, token: the ID token's claims} of the signed-in user. A
// thrown HttpsError, or any thrown {code, message, details} with a known code,
// answers that error; anything else thrown answers INTERNAL. setTimeout works;
// there is no network. require("firebase-admin") (and "firebase-admin/auth") offers
// auth().createCustomToken(uid, claims), which the authentication client answers
// (AuthClient::createCustomToken).
//
// The script runs in a child process (runnerProgram()), started on the first call
// and kept for the next ones; one worker thread hands it one call at a time. A call
// that has not answered by its deadline (the time limit after it was taken up; a
// runner's start, the script's top level included, has a time limit of its own)
// answers DEADLINE_EXCEEDED "deadline-exceeded" and its process is killed, so the
// next call starts a fresh one with the script loaded afresh; so does a promise
// that nothing is left to settle. A runner that ends on its own answers INTERNAL.
// Destroying the client kills the process at once; calls not yet answered then
// stay unanswered.
class EmbeddedFunctions : public Functions {
 public:
  explicit EmbeddedFunctions(std::string sourceFile, double timeLimitSeconds = 60);
  ~EmbeddedFunctions() override;

  void call(const std::string& name, const Value& data, Completion completion) override;
  // The same with the caller's auth given ({uid, token} or null), without asking
  // the authentication client.
  void callWithAuth(const std::string& name, const Value& data, const Value& auth, Completion completion);

  // The runner program: $LUMORA_FUNCTIONS_RUNNER when set, else "lumora-functions"
  // beside the running program or in its ../libexec/lumora/, else the one built
  // with this tree.
  static std::string runnerProgram();

  // The answer to a function's admin call (firebase-admin's auth().createCustomToken):
  // {"result"} or {"error": {"code", "message"}}.
  static Value adminAnswer(const Value& request);

 private:
  struct Child;
  using Task = std::function<void(Child&)>;
  void post(Task task);
  void loop();

  std::string sourceFile_;
  double timeLimitSeconds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  int stopFd_ = -1;  // signalled when stopping: ends the worker's wait for the runner
  std::thread worker_;
};

}  // namespace lumora::firebase
