// Callable functions: one table of calls answered alike by the embedded
// JavaScriptCore runner and by Firebase's own Functions emulator over HTTP, the
// protocol's answers read by the client, and the run-time limit of the runner.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/firebase/Auth.h"
#include "platform/firebase/AuthClient.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/firebase/FirebaseFiles.h"
#include "platform/firebase/Functions.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "support/FirebaseEmulator.h"
#include "support/TempDir.h"

using lumora::Value;
using namespace lumora::firebase;

namespace {

constexpr const char* kFunctions = R"JS(
const { onCall, HttpsError } = require("firebase-functions/v2/https");
exports.double = onCall((request) => request.data * 2);
exports.describe = onCall((request) => ({
  keys: Object.keys(request.data).sort(),
  nested: { list: [1, "two", true, null], text: "\u00e9\u2028" },
}));
exports.refuse = onCall(() => {
  throw new HttpsError("invalid-argument", "bad input", { field: "age", min: 18 });
});
exports.denied = onCall(() => { throw new HttpsError("permission-denied", "no entry"); });
exports.whoami = onCall((request) => (request.auth ? request.auth.uid : "nobody"));
exports.later = onCall(async (request) => {
  await new Promise((resolve) => setTimeout(resolve, 20));
  return "later " + request.data;
});
exports.nothing = onCall(() => undefined);
exports.broken = onCall(() => { throw new Error("internal details stay inside"); });
)JS";

// A signed-in user whose ID token the emulator reads without checking a signature.
class FakeUser : public User {
 public:
  explicit FakeUser(std::string uid) : uid_(std::move(uid)) {}
  std::string uid() const override { return uid_; }
  // The completion runs before this returns and never gets an error, so a signed-in call has its
  // token at once.
  void getIDToken(std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) override {
    completion(token(), std::nullopt);
  }
  void getIDTokenResult(
      std::function<void(std::optional<IDTokenResult>, std::optional<std::string>)> completion) override {
    completion(IDTokenResult{token(), "custom", claims()}, std::nullopt);
  }
  // iat, exp and auth_time are in seconds, hence the division of the millisecond clock by 1000.
  // The claims are built anew at each call, so a token has a full hour (3600 s) left when it is
  // made. sub and user_id both carry the uid that whoami should report.
  Value claims() const {
    const auto now = lumora::firebase::nowMillis() / 1000;
    return {{"iss", "https://securetoken.google.com/demo-lumora"},
            {"aud", "demo-lumora"},
            {"sub", uid_},
            {"user_id", uid_},
            {"iat", now},
            {"exp", now + 3600},
            {"auth_time", now},
            {"firebase", {{"sign_in_provider", "custom"}, {"identities", Value::object()}}}};
  }
  // A JWT has three parts joined by dots. With alg "none" the signature is empty, but the last dot
  // must stay or the token would have only two parts.
  std::string token() const {
    return base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(claims().dump()) + ".";
  }

 private:
  std::string uid_;
};

// Holds one fixed user, or null for nobody signed in. Listeners are dropped, not stored, so none
// is ever called; to change the user, a test installs another Auth.
class FakeAuth : public Auth {
 public:
  explicit FakeAuth(std::shared_ptr<User> user) : user_(std::move(user)) {}
  std::shared_ptr<User> currentUser() const override { return user_; }
  ListenerHandle addStateDidChangeListener(Listener) override { return 1; }
  ListenerHandle addIDTokenDidChangeListener(Listener) override { return 1; }
  void removeListener(ListenerHandle) override {}

 private:
  std::shared_ptr<User> user_;
};

// Turns the callback into a blocking call. The callback shares ownership of the promise, so an
// answer that comes after the 90 seconds still finds it alive. A timeout comes back as status
// "TEST", which no test expects, so it shows up as a failed comparison. The main loop does not run
// during the wait, so use this only for calls that can be answered without it.
FunctionsResult callAndWait(Functions& functions, const std::string& name, const Value& data) {
  auto promise = std::make_shared<std::promise<FunctionsResult>>();
  auto answer = promise->get_future();
  functions.call(name, data, [promise](FunctionsResult result) { promise->set_value(std::move(result)); });
  if (answer.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    return {nullptr, FunctionsError{"TEST", "no answer", nullptr}};
  }
  return answer.get();
}

// One row of the table. result is compared only when error is empty; in the error rows it is null
// and not looked at.
struct Call {
  const char* name;
  Value data;
  bool signedIn;
  Value result;
  std::optional<FunctionsError> error;
};

// The rows that show rules of the protocol: "missing" has no export and must give NOT_FOUND, with
// the status repeated as the message; "broken" must give a bare INTERNAL, so the text of the
// script's Error does not reach the caller; "nothing" returns undefined, which arrives as null.
// whoami is called twice with the same data, so only the signed-in user can make the answers
// differ.
std::vector<Call> conformanceTable() {
  return {
      {"double", 21, false, 42, std::nullopt},
      {"describe", {{"b", 1}, {"a", {{"deep", true}}}}, false,
       {{"keys", {"a", "b"}}, {"nested", {{"list", {1, "two", true, nullptr}}, {"text", "\u00e9\u2028"}}}},
       std::nullopt},
      {"refuse", nullptr, false, nullptr,
       FunctionsError{"INVALID_ARGUMENT", "bad input", {{"field", "age"}, {"min", 18}}}},
      {"denied", nullptr, false, nullptr, FunctionsError{"PERMISSION_DENIED", "no entry", nullptr}},
      {"missing", nullptr, false, nullptr, FunctionsError{"NOT_FOUND", "NOT_FOUND", nullptr}},
      {"whoami", nullptr, false, "nobody", std::nullopt},
      {"whoami", nullptr, true, "alice", std::nullopt},
      {"later", "call", false, "later call", std::nullopt},
      {"nothing", nullptr, false, nullptr, std::nullopt},
      {"broken", nullptr, false, nullptr, FunctionsError{"INTERNAL", "INTERNAL", nullptr}},
  };
}

void checkTable(Functions& functions) {
  auto signedIn = std::make_shared<FakeAuth>(std::make_shared<FakeUser>("alice"));
  for (const auto& c : conformanceTable()) {
    SCOPED_TRACE(std::string(c.name) + (c.signedIn ? " (signed in)" : ""));
    // Set before each call, so that a row never runs with the user of the row before it.
    Auth::setAuth(c.signedIn ? std::static_pointer_cast<Auth>(signedIn) : nullptr);
    auto result = callAndWait(functions, c.name, c.data);
    if (c.error) {
      // Fatal, because the lines below dereference result.error; the message shows the data that
      // came in place of an error.
      ASSERT_TRUE(result.error) << result.data.dump();
      EXPECT_EQ(result.error->status, c.error->status);
      EXPECT_EQ(result.error->message, c.error->message);
      EXPECT_EQ(result.error->details, c.error->details);
    } else {
      ASSERT_FALSE(result.error) << result.error->status << " " << result.error->message;
      EXPECT_EQ(result.data, c.result);
    }
  }
  Auth::setAuth(nullptr);
}

TEST(FunctionsConformanceTest, TheEmbeddedRunnerAnswersTheTable) {
  // Declared before the runner and so destroyed after it: the script file stays in place for as
  // long as the runner may load it.
  lumora::test::TempDir dir;
  EmbeddedFunctions functions(dir.write("functions/index.js", kFunctions));
  checkTable(functions);
}

TEST(FunctionsConformanceTest, TheFunctionsEmulatorAnswersTheSameTable) {
  lumora::test::TempDir dir;
  dir.write("functions/index.js", kFunctions);
  // The emulator is given the folder that holds index.js, where the embedded runner takes the path
  // of the file itself.
  lumora::test::FirebaseEmulator emulator({.functions = true, .functionsSource = dir.file("functions")});
  // Where the emulator cannot start, the test fails with the reason rather than being skipped.
  if (!emulator.started()) FAIL() << emulator.failure();
  auto functions = HttpFunctions::emulator(emulator.functionsHost(), emulator.projectId());
  checkTable(*functions);
}

TEST(FunctionsTest, ARunawayFunctionEndsWithDeadlineExceededAndTheNextCallStillRuns) {
  lumora::test::TempDir dir;
  // The 0.5 after the script is the run-time limit. spin never gives control back, wait returns a
  // promise that nothing settles, and sleepy waits on a 60-second timer. awaitLoop and thenLoop
  // keep adding microtasks, so the queue never runs empty and a limit checked only between tasks
  // would not stop them; thenLoop must time out although it has already returned 1.
  EmbeddedFunctions functions(dir.write("index.js", R"JS(
    var calls = 0;
    exports.spin = () => { calls++; for (;;) {} };
    exports.wait = () => new Promise(() => {});
    exports.sleepy = () => new Promise((resolve) => setTimeout(resolve, 60000));
    exports.awaitLoop = async () => { calls++; for (;;) await null; };
    exports.thenLoop = () => { calls++; const again = () => Promise.resolve().then(again); again(); return 1; };
    exports.calls = () => calls;
    exports.plain = (data, context) => ({ data, auth: context.auth === undefined ? "none" : context.auth });
  )JS"),
                              0.5);
  for (const char* name : {"spin", "wait", "sleepy", "awaitLoop", "thenLoop"}) {
    auto result = callAndWait(functions, name, nullptr);
    ASSERT_TRUE(result.error) << name;
    EXPECT_EQ(result.error->status, "DEADLINE_EXCEEDED") << name;
    EXPECT_EQ(result.error->description(), "deadline-exceeded") << name;
  }
  // The script was loaded afresh after the runaway call.
  EXPECT_EQ(callAndWait(functions, "calls", nullptr).data, 0);
  // plain is a bare (data, context) function without onCall, a form the runner accepts too. With
  // nobody signed in context.auth is undefined, not null; null would have come back as null
  // instead of "none".
  auto plain = callAndWait(functions, "plain", {{"x", 1}});
  EXPECT_EQ(plain.data, Value({{"data", {{"x", 1}}}, {"auth", "none"}}));
}

// The app's own functions make custom tokens through firebase-admin's auth API; the
// embedded identity service takes them, signed with the project's service key.
TEST(FunctionsTest, FunctionsMakeCustomTokensThatTheIdentityServiceTakes) {
  lumora::test::TempDir dir;
  auto service = IdentityService::open(dir.file("identity"), "demo-lumora");
  ASSERT_TRUE(service) << service.error().message;
  auto client = AuthClient::make("", "demo-lumora", "");
  client->useEmbeddedService(*service);
  // Installed before the runner is made, so the functions run with an Auth that is tied to the
  // same identity service that later judges their tokens.
  Auth::setAuth(client);
  // createCustomToken is reached in both ways a script may import it: admin.auth() and getAuth
  // from firebase-admin/auth. "firebase" is a reserved claim name, so refused expects an exception
  // and returns its code, which lets the test read the refusal as an ordinary result.
  EmbeddedFunctions functions(dir.write("index.js", R"JS(
    const admin = require("firebase-admin");
    admin.initializeApp();
    const { getAuth } = require("firebase-admin/auth");
    exports.token = async (data) => admin.auth().createCustomToken(data.uid, { role: "member" });
    exports.plain = (data) => getAuth().createCustomToken(data.uid);
    exports.refused = async () => {
      try {
        await admin.auth().createCustomToken("x", { firebase: {} });
        return "made";
      } catch (e) {
        return e.code;
      }
    };
  )JS"));
  auto made = callAndWait(functions, "token", {{"uid", "fn-user"}});
  ASSERT_FALSE(made.error) << made.error->description();
  ASSERT_TRUE(made.data.is_string()) << made.data.dump();
  // Calls the service's sign-in endpoint directly, without HTTP. Status 200 shows that it accepted
  // the token's signature, localId that the uid came through, and the role in the new ID token
  // that the extra claims given to createCustomToken were carried over.
  auto signedIn = (*service)->handle("identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                                     {{"token", made.data}, {"returnSecureToken", true}});
  ASSERT_EQ(signedIn.status, 200u) << signedIn.text;
  EXPECT_EQ(signedIn.body.value("localId", ""), "fn-user");
  EXPECT_EQ(jwt::decode(signedIn.body.value("idToken", ""))->payload.value("role", ""), "member");
  auto plain = callAndWait(functions, "plain", {{"uid", "other"}});
  EXPECT_TRUE(plain.data.is_string()) << plain.data.dump();
  EXPECT_EQ(callAndWait(functions, "refused", nullptr).data, "auth/invalid-argument");
  Auth::setAuth(nullptr);
}

TEST(FunctionsTest, QuittingDoesNotWaitForACallThatNeverEnds) {
  lumora::test::TempDir dir;
  const std::string source = dir.write("index.js", "exports.chain = async () => { for (;;) await null; };");
  // The limit is set high, at 3600, so that the destructor and not the deadline has to end the
  // call.
  auto functions = std::make_unique<EmbeddedFunctions>(source, 3600);
  std::atomic<bool> answered{false};
  functions->callWithAuth("chain", nullptr, nullptr, [&](FunctionsResult) { answered = true; });
  // Give the runner time to take the call up (it answers nothing, so nothing to wait on).
  EXPECT_FALSE(lumora::dispatch::pumpUntil([&] { return answered.load(); }, std::chrono::milliseconds(300)));
  // The runner is destroyed on another thread so that this one can time it; the destructor has to
  // break into a loop of microtasks that never yields.
  auto gone = std::async(std::launch::async, [&] { functions.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Destroying the runner drops the call without running its completion.
  EXPECT_FALSE(answered);
}

// An answer the client cannot use, or a completion that throws, fails that call only:
// the runner goes on with the next one.
TEST(FunctionsTest, AFailingCallEndsOnlyItself) {
  lumora::test::TempDir dir;
  EmbeddedFunctions functions(dir.write("index.js", R"JS(
    exports.badInteger = () => ({ "@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "abc" });
    exports.ok = () => "fine";
  )JS"));
  // Must exist before the calls, since the messages checked at the end are logged while they run.
  lumora::LogCapture log;
  // The function itself succeeds, but its return value claims to be a 64-bit integer and "abc" is
  // not one, so the error arises when the answer is read.
  auto bad = callAndWait(functions, "badInteger", nullptr);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->code(), "internal");
  std::promise<void> thrown;
  functions.callWithAuth("ok", nullptr, nullptr, [&](FunctionsResult) {
    // Set before the throw; otherwise the test would wait forever for a completion that has
    // already ended.
    thrown.set_value();
    throw std::runtime_error("the caller's own fault");
  });
  thrown.get_future().wait();
  // This further call shows that the runner survived the exception. It also comes before the log
  // is read, so the throw has been dealt with by then.
  EXPECT_EQ(callAndWait(functions, "ok", nullptr).data, "fine");
  EXPECT_TRUE(log.containsSubstring("ERROR: exception in functions runner task "));
  EXPECT_TRUE(log.containsSubstring("Firebase Functions: the call of ok ended with an exception: the caller's own fault"));
}

// A tiny HTTP server on the main loop that records the paths it is asked for.
class PathRecorder {
 public:
  PathRecorder() {
    server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
    // A null path makes this the handler for every path, so a request that strays from the base
    // path would be recorded too.
    soup_server_add_handler(server_, nullptr, &PathRecorder::handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, which is then read back from the server's URIs.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      // gtest's fatal assertions cannot be used in a constructor, so the failure is only recorded
      // here and port_ stays 0.
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns both the list and the URIs in it, so each element is released along with the
    // list.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PathRecorder() {
    // Disconnecting first stops the server from calling a handler that still holds a pointer to
    // this object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/demo/us-central1/"; }
  std::vector<std::string> paths;

 private:
  // Static because libsoup takes a plain C callback; the recorder comes back through the user data
  // given at registration.
  static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    static_cast<PathRecorder*>(data)->paths.push_back(g_uri_get_path(soup_server_message_get_uri(message)));
    const char body[] = R"({"result": "seen"})";
    soup_server_message_set_status(message, 200, nullptr);
    // body is a local array, so libsoup has to copy it; the - 1 leaves out the closing NUL, which
    // is not part of the JSON.
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body, sizeof body - 1);
  }
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// A function name is one path segment: never a way to another path of the server.
TEST(FunctionsTest, ANameIsOnePathSegmentAndDotNamesAreRefused) {
  // An Auth whose currentUser() is null, so the calls are made with nobody signed in.
  Auth::setAuth(std::make_shared<FakeAuth>(nullptr));
  PathRecorder server;
  HttpFunctions http(server.base());
  lumora::test::TempDir dir;
  EmbeddedFunctions embedded(dir.write("index.js", "exports['a.b'] = () => 'dotted';"));
  // Unlike callAndWait, this runs the main loop while it waits, because PathRecorder answers from
  // that loop and would never reply if it were blocked. The mutex guards result, as the completion
  // may run on another thread than the one that polls it.
  auto call = [](Functions& functions, const std::string& name) {
    std::optional<FunctionsResult> result;
    std::mutex mutex;
    functions.call(name, nullptr, [&](FunctionsResult answer) {
      std::lock_guard lock(mutex);
      result = std::move(answer);
    });
    lumora::dispatch::pumpUntil([&] {
      std::lock_guard lock(mutex);
      return result.has_value();
    }, std::chrono::seconds(30));
    std::lock_guard lock(mutex);
    return result.value_or(FunctionsResult{nullptr, FunctionsError{"TEST", "no answer", nullptr}});
  };
  // As a URL segment "." or ".." would be resolved away: ".." after /demo/us-central1/ leads to
  // /demo/. Both clients must refuse these names and the empty one, and the check after the loop
  // shows that no request went out.
  for (const char* name : {"", ".", ".."}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    for (Functions* functions : {static_cast<Functions*>(&http), static_cast<Functions*>(&embedded)}) {
      auto result = call(*functions, name);
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->code(), "invalid-argument");
    }
  }
  EXPECT_TRUE(server.paths.empty());
  // path is what the server sees after decoding once. "%2E%2E" has to be sent as %252E%252E, which
  // decodes to the name itself; sent as it stands, it would decode to "..".
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"a.b", "/demo/us-central1/a.b"},
      {"...", "/demo/us-central1/..."},
      // The server hands paths over decoded: the name arrives whole, as the path's last part.
      {"a/b?c#d%", "/demo/us-central1/a/b?c#d%"},
      {"%2E%2E", "/demo/us-central1/%2E%2E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each name, so the size check below counts the requests of this call alone.
    server.paths.clear();
    auto result = call(http, c.name);
    ASSERT_FALSE(result.error) << result.error->message;
    ASSERT_EQ(server.paths.size(), 1u);
    EXPECT_EQ(server.paths[0], c.path);
  }
  // libsoup's own server refuses any path that climbs once decoded, so this one is checked
  // where it is made.
  EXPECT_EQ(Functions::pathSegment("../x"), "..%2Fx");
  // Each character with a meaning in a URL is escaped: / becomes %2F, ? becomes %3F, # becomes %23
  // and % becomes %25. Dots and letters stay as they are.
  EXPECT_EQ(Functions::pathSegment("a/b?c#d%"), "a%2Fb%3Fc%23d%25");
  EXPECT_EQ(Functions::pathSegment("%2E%2E"), "%252E%252E");
  // The embedded runner looks the name up as one key of exports; the dot does not lead into a
  // nested object.
  EXPECT_EQ(call(embedded, "a.b").data, "dotted");
  Auth::setAuth(nullptr);
}

// An unknown status such as MADE_UP becomes INTERNAL but keeps its message, and a null body takes
// its status from the HTTP code, so 404 gives NOT_FOUND. An integer that cannot be read inside an
// error's details leaves that error's status and message as they were.
TEST(FunctionsTest, ProtocolAnswersBecomeResultsAndErrors) {
  // The integer wrappers carry their value as text because a JSON number read as a double loses
  // digits: 9007199254740993 is 2^53 + 1, which a double cannot hold. 9223372036854775808 is one
  // more than the largest signed value and is refused, while INT64_MIN and UINT64_MAX, the ends of
  // their ranges, are taken. The whole text must be a number, so "12 " with its trailing space
  // fails. An unknown "@type" is left as an ordinary object.
  struct Case {
    unsigned http;
    const char* body;
    Value data;
    const char* status;  // nullptr: a result
    const char* message;
  } cases[] = {
      {200, R"({"result": {"n": 1}})", {{"n", 1}}, nullptr, nullptr},
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "9007199254740993"}})",
       9007199254740993LL, nullptr, nullptr},
      {200, R"({"data": 5})", 5, nullptr, nullptr},
      {200, R"({"other": 1})", nullptr, "INTERNAL", "Response is missing data field."},
      {400, R"({"error": {"status": "INVALID_ARGUMENT", "message": "m"}})", nullptr, "INVALID_ARGUMENT", "m"},
      {500, R"({"error": {"status": "MADE_UP", "message": "m"}})", nullptr, "INTERNAL", "m"},
      {404, "null", nullptr, "NOT_FOUND", "NOT_FOUND"},
      // Wrappers that hold no such integer fail this answer only, never the process.
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "abc"}})", nullptr,
       "INTERNAL", "Response holds an invalid 64-bit integer."},
      {200, R"({"result": [1, {"n": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "9223372036854775808"}}]})",
       nullptr, "INTERNAL", "Response holds an invalid 64-bit integer."},
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.UInt64Value", "value": "-1"}})", nullptr,
       "INTERNAL", "Response holds an invalid 64-bit integer."},
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "12 "}})", nullptr,
       "INTERNAL", "Response holds an invalid 64-bit integer."},
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "-9223372036854775808"}})",
       INT64_MIN, nullptr, nullptr},
      {200, R"({"result": {"@type": "type.googleapis.com/google.protobuf.UInt64Value", "value": "18446744073709551615"}})",
       UINT64_MAX, nullptr, nullptr},
      {200, R"({"result": {"@type": "other", "value": "x"}})", {{"@type", "other"}, {"value", "x"}}, nullptr, nullptr},
      {400, R"({"error": {"status": "INVALID_ARGUMENT", "message": "m", "details": {"@type": "type.googleapis.com/google.protobuf.Int64Value", "value": "x"}}})",
       nullptr, "INVALID_ARGUMENT", "m"},
      {503, "null", nullptr, "UNAVAILABLE", "UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = Functions::resultFromResponse(c.http, lumora::parseJson(c.body).value());
    // status decides which kind of row this is; message is compared only for errors and data only
    // for results.
    if (c.status) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->status, c.status);
      EXPECT_EQ(result.error->message, c.message);
    } else {
      ASSERT_FALSE(result.error) << result.error->message;
      EXPECT_EQ(result.data, c.data);
    }
  }
  // code() turns the status into lower case with dashes, while description() gives the status
  // unchanged when there is no message.
  EXPECT_EQ((FunctionsError{"INVALID_ARGUMENT", "", nullptr}).code(), "invalid-argument");
  EXPECT_EQ((FunctionsError{"INVALID_ARGUMENT", "", nullptr}).description(), "INVALID_ARGUMENT");
}

}  // namespace
