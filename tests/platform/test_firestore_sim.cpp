// `lumora sim firestore ...` and `lumora sim network ...`: the command line as
// requests, and the app's answers (writes from elsewhere, held while offline).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/firebase/FirestoreLocal.h"
#include "platform/sim/FirestoreSimHandlers.h"
#include "platform/sim/SimCommand.h"
#include "support/TempDir.h"

namespace lumora {
namespace {

// Each row goes through parseSimArguments: a row with a request must come out as exactly that
// JSON, and a row with nullopt must be refused with a non-empty error. The refused rows cover an
// unknown state or action, a missing or surplus word, an option, and data that is not JSON or is
// JSON but no object, such as [1].
TEST(FirestoreSimArguments, BecomeRequestsOrClearErrors) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Value> request;  // none: refused
  };
  const std::vector<Case> cases = {
      {{"network", "offline"}, Value{{"command", "network"}, {"state", "offline"}}},
      {{"network", "online"}, Value{{"command", "network"}, {"state", "online"}}},
      {{"network", "flaky"}, std::nullopt},
      {{"network"}, std::nullopt},
      {{"firestore", "set", "users/a", R"({"n":1})"},
       Value{{"command", "firestore"}, {"action", "set"}, {"path", "users/a"}, {"data", {{"n", 1}}}}},
      {{"firestore", "update", "users/a", R"({"b.c":true})"},
       Value{{"command", "firestore"}, {"action", "update"}, {"path", "users/a"}, {"data", {{"b.c", true}}}}},
      {{"firestore", "delete", "users/a"}, Value{{"command", "firestore"}, {"action", "delete"}, {"path", "users/a"}}},
      {{"firestore", "query", "users"}, Value{{"command", "firestore"}, {"action", "query"}, {"path", "users"}}},
      {{"firestore", "set", "users/a", "[1]"}, std::nullopt},
      {{"firestore", "set", "users/a", "{"}, std::nullopt},
      {{"firestore", "set", "users/a"}, std::nullopt},
      {{"firestore", "get", "users/a", "extra"}, std::nullopt},
      {{"firestore", "merge", "users/a"}, std::nullopt},
      {{"firestore", "get", "users/a", "--id", "x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = parseSimArguments(c.args, &error);
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // This has to be fatal: the next check dereferences c.request whenever parsed holds a value,
    // so going on after a mismatch would read an empty optional.
    ASSERT_EQ(parsed.has_value(), c.request.has_value()) << error;
    if (parsed) {
      EXPECT_EQ(parsed->request, *c.request);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(FirestoreSimCommands, WriteAsAnotherClientAndWaitForTheNetwork) {
  // The test keeps its own handle to the database it installs, because the listener and
  // flushDeliveries below go straight to it while the writes arrive as commands.
  auto db = firebase::LocalFirestore::open(":memory:");
  firebase::Firestore::setFirestore(db);
  test::TempDir dir;
  SimServer server("org.lumora.firestore", dir.file("run"));
  addFirestoreSimHandlers(server);
  // Hands the request over as one line of JSON and parses the line that comes back, so the test
  // needs no client process.
  auto answer = [&](const Value& request) { return Value::parse(server.answerLine(request.dump())); };

  std::atomic<int> heard = 0;
  // Starts as true so that the check below can pass only after the listener has seen an existing
  // document without pending writes.
  std::atomic<bool> lastPending = true;
  auto registration = db->addDocumentListener("users/a", false, [&](auto snapshot, auto) {
    if (snapshot && snapshot->exists()) lastPending = snapshot->metadata.hasPendingWrites;
    ++heard;
  });

  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "set"}, {"path", "users/a"}, {"data", {{"n", 1}}}})["ok"], true);
  // The dotted key is a path into a map: {"n":1} becomes {"n":1,"m":{"k":"v"}}, with n kept.
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "update"}, {"path", "users/a"}, {"data", {{"m.k", "v"}}}})["ok"],
            true);
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "get"}, {"path", "users/a"}})["document"],
            (Value{{"n", 1}, {"m", {{"k", "v"}}}}));
  // Without this flush lastPending could be read before the listener has run.
  db->flushDeliveries();
  EXPECT_FALSE(lastPending);  // heard as the service's change

  // An update needs a document that exists, whereas the set above created users/a itself.
  auto refused = answer({{"command", "firestore"}, {"action", "update"}, {"path", "users/zz"}, {"data", {{"n", 1}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "No document to update: users/zz");
  // "users" is the path of a collection, not of a document, so nothing can be set there.
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "set"}, {"path", "users"}, {"data", Value::object()}})["ok"],
            false);

  EXPECT_EQ(answer({{"command", "network"}, {"state", "offline"}})["ok"], true);
  // While offline the write is accepted but held: the query still finds only users/a, and users/b
  // appears once the network is back.
  auto held = answer({{"command", "firestore"}, {"action", "set"}, {"path", "users/b"}, {"data", {{"n", 2}}}});
  EXPECT_EQ(held["held"], true);
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "query"}, {"path", "users"}})["documents"].size(), 1u);
  EXPECT_EQ(answer({{"command", "network"}, {"state", "online"}})["ok"], true);
  db->flushDeliveries();
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "query"}, {"path", "users"}})["documents"],
            (Value{{"a", {{"n", 1}, {"m", {{"k", "v"}}}}}, {"b", {{"n", 2}}}}));
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "delete"}, {"path", "users/a"}})["ok"], true);
  EXPECT_EQ(answer({{"command", "firestore"}, {"action", "get"}, {"path", "users/a"}})["document"], nullptr);
  // The listener refers to locals of this test, so it is removed before they go, and the shared
  // Firestore is cleared so that a later test does not inherit this database.
  registration->remove();
  firebase::Firestore::setFirestore(nullptr);
}

}  // namespace
}  // namespace lumora
