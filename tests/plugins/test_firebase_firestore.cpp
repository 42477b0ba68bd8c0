// FirebasePlugin's document actions through the command queue: filter lists and
// their value conversions, time stamps, sanitised values, errors, and the listener
// events with their registry.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/firebase/FirestoreLocal.h"
#include "test_firebase_fixture.h"

namespace firebasetest {
namespace {

using lumora::firebase::FieldMap;
using lumora::firebase::FieldValue;
using lumora::firebase::LocalFirestore;

// Runs the plugin's document actions through the command queue against an in-memory store and
// judges them by the answers that come back to script. The test and the plugin share that store:
// writes made directly on it stand for changes from elsewhere, writes made by an action count as
// the app's own. Answers are matched to actions by callback id, so an action needs an id not used
// before in its test. The static value conversions are checked separately, without plugin or
// store.
class FirestoreActions : public FirebaseTest {
 protected:
  // The base set-up resets the process-wide Firebase state, so it runs before the store is put in
  // place; the plugin starts last, with both ready.
  void SetUp() override {
    FirebaseTest::SetUp();
    db = LocalFirestore::open(":memory:");
    FirebasePlugin::setFirestore(db);
    startPlugin();
  }
  // The store is held through a static setter and would otherwise stay in place for the next test.
  void TearDown() override {
    FirebasePlugin::setFirestore(nullptr);
    FirebaseTest::TearDown();
  }
  // Runs the action and waits for its (first) answer.
  Answer call(const std::string& action, Value arguments, const std::string& callbackId) {
    run(action, std::move(arguments), callbackId);
    auto got = waitForAnswers(callbackId);
    // Status 999 stands for no answer, so a time-out fails the test's comparison instead of
    // reading the front of an empty list.
    return got.empty() ? Answer{callbackId, 999, Value("no answer"), false} : got.front();
  }
  void store(const std::string& path, FieldMap data) {
    // The write goes past the plugin, as a remote one. Waiting for its callback keeps the steps of
    // a test in order and the captured flag in scope.
    std::atomic<bool> done = false;
    db->applyRemoteSet(path, std::move(data), [&](auto) { done = true; });
    lumora::dispatch::pumpUntil([&] { return done.load(); });
  }
  // The ids answered by fetchFirestoreCollection, sorted.
  std::vector<std::string> fetchIds(const Value& filters, const std::string& callbackId) {
    Answer a = call("fetchFirestoreCollection", {"people", filters}, callbackId);
    EXPECT_EQ(a.status, LMRCommandStatusOK) << a.message;
    std::vector<std::string> ids;
    if (a.message.is_object()) {
      // The answer is keyed by document id, so the order of the query is not visible and expected
      // lists are written in id order.
      for (const auto& [id, data] : a.message.items()) ids.push_back(id);
    }
    return ids;
  }
  std::shared_ptr<LocalFirestore> db;
};

TEST(FirestoreFilterValues, ConvertByTheNamedType) {
  struct Case {
    Value filter;
    Value expected;
  };
  // A text is read as far as it forms a number: "  -007x" skips the blanks, takes sign and digits
  // and stops at x, giving -7; "2.5e1kg" gives 25; a text with no number at its start gives 0. For
  // booleans any number but 0 is true. Null and arrays come back unchanged whatever type is named.
  const std::vector<Case> cases = {
      {{"where", "age", ">=", "18", "integer"}, 18},
      {{"where", "age", ">=", "  -007x", "long"}, -7},
      {{"where", "age", ">=", "abc", "integer"}, 0},
      {{"where", "age", ">=", 2.5, "integer"}, 2.5},  // numbers stay as they are
      {{"where", "w", "==", "2.5e1kg", "double"}, 25.0},
      {{"where", "w", "==", "x", "double"}, 0.0},
      {{"where", "on", "==", false, "boolean"}, false},
      {{"where", "on", "==", 0, "boolean"}, false},
      {{"where", "on", "==", 2, "boolean"}, true},
      {{"where", "on", "==", " yes", "boolean"}, true},
      {{"where", "on", "==", "no", "boolean"}, false},
      {{"where", "name", "==", 5}, "5"},  // no type: a text
      {{"where", "name", "==", 2.5, "string"}, "2.5"},
      {{"where", "name", "==", true}, "true"},
      {{"where", "name", "==", 1, "anything"}, "1"},
      {{"where", "name", "==", nullptr, "integer"}, nullptr},
      {{"where", "tags", "==", Value::array({1, 2}), "string"}, Value::array({1, 2})},
  };
  for (const auto& c : cases) {
    // 3 and 4 are the positions of the value and its type name in a where list. A list of four
    // entries has nothing at position 4, which is the case without a type.
    EXPECT_EQ(FirebasePlugin::getFilterValueAsType(c.filter, 3, 4), c.expected) << c.filter;
  }
  EXPECT_TRUE(FirebasePlugin::isBoolNumber(true));
  EXPECT_FALSE(FirebasePlugin::isBoolNumber(1));
  EXPECT_FALSE(FirebasePlugin::isBoolNumber(0.0));
}

TEST(FirestoreSanitising, MakesDocumentValuesSafeForScript) {
  // NaN and the infinities have no JSON form. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so a detour through a double would change it.
  FieldMap data = {{"when", lumora::firebase::Timestamp{1700000000, 5}},
                   {"owner", lumora::firebase::DocumentReferenceValue{"users/alice"}},
                   {"nan", std::nan("")},
                   {"inf", INFINITY},
                   {"list", lumora::firebase::FieldArray{1, -INFINITY, "x"}},
                   {"nested", FieldMap{{"bad", NAN}, {"ok", 1.5}}},
                   {"big", std::int64_t{9007199254740993}},
                   {"blob", lumora::Bytes{0, 1, 2}}};
  // Values without a JSON form are left out, not replaced by null: a map loses the key, also in
  // nested maps, and an array closes up, so {1, -inf, "x"} becomes {1, "x"}. Bytes become tagged
  // base64, here 00 01 02 as AAEC.
  EXPECT_EQ(FirebasePlugin::sanitiseFirestoreDataDictionary(data),
            (Value{{"when", {{"seconds", 1700000000}, {"nanoseconds", 5}}},
                   {"owner", "users/alice"},
                   {"list", {1, "x"}},
                   {"nested", {{"ok", 1.5}}},
                   {"big", 9007199254740993},
                   {"blob", {{"LMRType", "ArrayBuffer"}, {"data", "AAEC"}}}}));
}

TEST_F(FirestoreActions, FilterListsRefineTheQueryInOrder) {
  // Document d holds its age as a text. A query does not match numbers with texts, so d shows
  // which kind of value a filter was turned into.
  store("people/a", {{"age", 30}, {"active", true}, {"name", "5"}});
  store("people/b", {{"age", 18}, {"active", false}, {"name", "Bob"}});
  store("people/c", {{"age", 17}, {"active", false}, {"name", "Cid"}});
  store("people/d", {{"age", "18"}, {"active", false}});
  for (int i = 0; i < 12; ++i) store(fmt::format("people/m{:02}", i), {{"age", 40 + i}, {"active", true}});
  struct Case {
    const char* name;
    Value filters;
    std::vector<std::string> ids;
  };
  // The two wheres match m00 to m11 (ages 40 to 51) and the limit keeps the first ten. An untyped
  // 40 becomes the text "40", and only d's "18" lies below it. In the descending case d is missing
  // because texts sort after numbers, which puts it ahead of the start at 30. Age 50 is m10 (40 +
  // 10). Value::array is spelt out there because a braced list of pairs beginning with a text
  // would become an object.
  const std::vector<Case> cases = {
      {"texts converted to integers", {{"where", "age", ">=", "18", "integer"}, {"where", "age", "<", "40", "integer"}},
       {"a", "b"}},
      {"a number compared with a text finds nothing below it", {{"where", "age", "<", 40}}, {"d"}},
      {"boolean", {{"where", "active", "==", false, "boolean"}}, {"b", "c", "d"}},
      {"a number without type compares as its text", {{"where", "name", "==", 5}}, {"a"}},
      {"unknown forms and operators are ignored", {{"where", "age", "!=", 18}, {"having", 1}, "x"}, {}},
      {"limit after two wheres keeps both",
       {{"where", "active", "==", true, "boolean"}, {"where", "age", ">", 35, "integer"}, {"limit", 10}},
       {"m00", "m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09"}},
      {"orderBy desc with cursors", {{"orderBy", "age", "desc"}, {"startAt", 30, "integer"}, {"endAt", "17", "integer"}},
       {"a", "b", "c"}},
      {"cursor arrays",
       Value::array({Value::array({"orderBy", "age"}), Value::array({"startAt", {50, "m10"}}), Value::array({"limit", "1"})}),
       {"m10"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Answers are searched from the start of the plugin on, so a reused id would find an earlier
    // case's answer.
    auto ids = fetchIds(c.filters, fmt::format("Fetch{}", n++));
    if (std::string(c.name) == "unknown forms and operators are ignored") {
      EXPECT_EQ(ids.size(), 16u) << c.name;
    } else {
      EXPECT_EQ(ids, c.ids) << c.name;
    }
  }
  // A query the client refuses, and a null filter list.
  Answer refused = call("fetchFirestoreCollection", {"people", {{"limit", 0}}}, "Refused");
  EXPECT_EQ(refused.status, LMRCommandStatusError);
  EXPECT_EQ(call("fetchFirestoreCollection", {"people", nullptr}, "All").message.size(), 16u);
}

TEST_F(FirestoreActions, TimeStampsFollowThePresenceOfTheirArgument) {
  struct Case {
    const char* action;
    Value arguments;
    bool created, lastUpdate;
  };
  store("stamped/s1", {{"v", 0}});
  store("stamped/s2", {{"v", 0}});
  // What counts is whether an argument follows the collection name, not its value: false and null
  // ask for stamps too. Adding writes both stamps, setting and updating only lastUpdate. Row order
  // matters: the last row asks for no stamp but still finds the one the row before put on s2,
  // since an update leaves other fields alone.
  const std::vector<Case> cases = {
      {"addDocumentToFirestoreCollection", {{{"v", 1}}, "stamped"}, false, false},
      {"addDocumentToFirestoreCollection", {{{"v", 1}}, "stamped", false}, true, true},
      {"addDocumentToFirestoreCollection", {{{"v", 1}}, "stamped", nullptr}, true, true},
      {"setDocumentInFirestoreCollection", {"s1", {{"v", 2}}, "stamped", false}, false, true},
      {"updateDocumentInFirestoreCollection", {"s2", {{"v", 3}}, "stamped", true}, false, true},
      {"updateDocumentInFirestoreCollection", {"s2", {{"w", 3}}, "stamped"}, false, true},  // kept from before
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("Write{}", n++);
    Answer a = call(c.action, c.arguments, id);
    // A failed write must stop the test here, because its error text would be taken for a document
    // id on the next line.
    ASSERT_EQ(a.status, LMRCommandStatusOK) << c.action << " " << a.message;
    const std::string docId = a.message.is_string() ? a.message.get<std::string>() : c.arguments[0].get<std::string>();
    Answer fetched = call("fetchDocumentInFirestoreCollection", {docId, "stamped"}, id + "Fetch");
    SCOPED_TRACE(fmt::format("{} {}: {}", c.action, c.arguments.dump(), fetched.message.dump()));
    EXPECT_EQ(fetched.message.contains("created"), c.created);
    EXPECT_EQ(fetched.message.contains("lastUpdate"), c.lastUpdate);
    if (c.lastUpdate) {
      EXPECT_TRUE(fetched.message["lastUpdate"]["seconds"].is_number_integer());
      EXPECT_TRUE(fetched.message["lastUpdate"]["nanoseconds"].is_number_integer());
    }
  }
}

TEST_F(FirestoreActions, SingleDocumentActionsAndTheirErrors) {
  store("users/alice", {{"name", "Alice"},
                        {"friend", lumora::firebase::DocumentReferenceValue{"users/bob"}},
                        {"avatar", lumora::Bytes{0xff, 0x00}}});
  const Value alice = {
      {"name", "Alice"}, {"friend", "users/bob"}, {"avatar", {{"LMRType", "ArrayBuffer"}, {"data", "/wA="}}}};
  Value tooDeep = 1;
  // The loop includes the limit itself, so it wraps the number once more often than the limit
  // allows.
  for (int i = 0; i <= lumora::firebase::kMaxDocumentLevels; ++i) tooDeep = Value{{"v", tooDeep}};  // 21 levels
  struct Case {
    const char* action;
    Value arguments;
    unsigned status;
    Value message;
  };
  // The rows share one store and build on each other: the check after the refused write shows that
  // nothing of users/deep was stored, and the last check shows that the delete took effect. A null
  // message is not compared.
  const std::vector<Case> cases = {
      {"fetchDocumentInFirestoreCollection", {"alice", "users"}, LMRCommandStatusOK, alice},
      // One document with bytes does not blank the others.
      {"fetchFirestoreCollection", {"users", nullptr}, LMRCommandStatusOK, {{"alice", alice}}},
      {"setDocumentInFirestoreCollection", {"deep", tooDeep, "users"}, LMRCommandStatusError,
       "invalid-argument: The document users/deep is nested more than 20 levels deep (each map or array adds a "
       "level)"},
      {"documentExistsInFirestoreCollection", {"deep", "users"}, LMRCommandStatusOK, false},
      {"fetchDocumentInFirestoreCollection", {"bob", "users"}, LMRCommandStatusError, "Document not found in collection"},
      {"documentExistsInFirestoreCollection", {"alice", "users"}, LMRCommandStatusOK, true},
      {"documentExistsInFirestoreCollection", {"bob", "users"}, LMRCommandStatusOK, false},
      {"updateDocumentInFirestoreCollection", {"bob", {{"a", 1}}, "users"}, LMRCommandStatusError,
       "No document to update: users/bob"},
      {"deleteDocumentFromFirestoreCollection", {"alice", "users"}, LMRCommandStatusOK, nullptr},
      {"documentExistsInFirestoreCollection", {"alice", "users"}, LMRCommandStatusOK, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    Answer a = call(c.action, c.arguments, fmt::format("Doc{}", n++));
    EXPECT_EQ(a.status, c.status) << c.action << " " << c.arguments;
    if (!c.message.is_null()) {
      EXPECT_EQ(a.message, c.message) << c.action << " " << c.arguments;
    }
  }
  // Paths and arguments the client cannot take are answered with an error, never a crash.
  for (const auto& [action, arguments] : std::vector<std::pair<std::string, Value>>{
           {"setDocumentInFirestoreCollection", {"a", {{"v", 1}}, "users/alice"}},
           {"setDocumentInFirestoreCollection", {"__x__", {{"v", 1}}, "users"}},
           {"setDocumentInFirestoreCollection", {"", {{"v", 1}}, "users"}},
           {"addDocumentToFirestoreCollection", {{{"v", 1}}, "users/alice"}},
           {"addDocumentToFirestoreCollection", {"not an object", "users"}},
           {"fetchDocumentInFirestoreCollection", {"a", "//"}},
           {"deleteDocumentFromFirestoreCollection", {5, "users"}},
           {"fetchFirestoreCollection", {"users/alice", nullptr}},
           {"fetchFirestoreCollection", {"users", "where"}},
       }) {
    // A collection path has an odd number of segments, so users/alice names a document and cannot
    // serve as a collection. Ids that begin and end with two underscores are reserved by
    // Firestore. Other rows pass the wrong kind of value, such as 5 for an id.
    Answer a = call(action, arguments, fmt::format("Bad{}", n++));
    EXPECT_EQ(a.status, LMRCommandStatusError) << action << " " << arguments;
    EXPECT_TRUE(a.message.is_string()) << action << " " << arguments;
  }
}

TEST_F(FirestoreActions, CollectionListenerEventsAndRemoval) {
  store("chat/m1", {{"text", "hi"}, {"room", "a"}});
  store("chat/m2", {{"text", "other room"}, {"room", "b"}});
  // No third argument: without metadata changes (any value there, false too, turns them on).
  run("listenToFirestoreCollection", {"chat", {{"where", "room", "==", "a"}}}, "Listen");
  // One call brings two answers, the listener's id and the first snapshot; they are told apart by
  // eventType, not by position.
  auto events = waitForAnswers("Listen", 2);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_TRUE(e.keep);
  auto idEvent = std::find_if(events.begin(), events.end(), [](auto& e) { return e.message["eventType"] == "id"; });
  ASSERT_NE(idEvent, events.end());
  ASSERT_TRUE(idEvent->message["id"].is_number_integer());
  const auto listenerId = idEvent->message["id"].get<std::int64_t>();
  auto first = std::find_if(events.begin(), events.end(), [](auto& e) { return e.message["eventType"] == "change"; });
  ASSERT_NE(first, events.end());
  EXPECT_EQ(first->message["documents"],
            (Value{{"m1", {{"type", "new"}, {"snapshot", {{"text", "hi"}, {"room", "a"}}}, {"fromCache", false},
                           {"source", "remote"}}}}));

  // The app's own write: a local snapshot with pending writes; the acknowledgement is
  // metadata only, not heard without the metadata flag. A write elsewhere is remote.
  ASSERT_EQ(call("setDocumentInFirestoreCollection", {"m1", {{"text", "edited"}, {"room", "a"}}, "chat"}, "Edit").status,
            LMRCommandStatusOK);
  // m3 is in the listener's room and is heard, m4 is not. With the edit and the delete that makes
  // three more events, five in all.
  store("chat/m3", {{"text", "new"}, {"room", "a"}});
  store("chat/m4", {{"text", "elsewhere"}, {"room", "b"}});
  ASSERT_EQ(call("deleteDocumentFromFirestoreCollection", {"m3", "chat"}, "Delete").status, LMRCommandStatusOK);
  events = waitForAnswers("Listen", 5);
  // Turning the loop further lets an unwanted sixth event, such as the acknowledgement or m4, show
  // up before the exact count is checked.
  settle();
  events = answersTo("Listen");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].message["documents"]["m1"]["type"], "modified");
  EXPECT_EQ(events[2].message["documents"]["m1"]["source"], "local");
  EXPECT_EQ(events[3].message["documents"]["m3"]["type"], "new");
  EXPECT_EQ(events[3].message["documents"]["m3"]["source"], "remote");
  EXPECT_EQ(events[4].message["documents"]["m3"]["type"], "removed");
  EXPECT_EQ(events[4].message["documents"]["m3"]["snapshot"]["text"], "new");

  Answer removed = call("removeFirestoreListener", {listenerId}, "Remove1");
  EXPECT_EQ(removed.status, LMRCommandStatusOK);
  EXPECT_EQ(db->listenerCount(), 0u);
  Answer again = call("removeFirestoreListener", {std::to_string(listenerId)}, "Remove2");
  EXPECT_EQ(again.status, LMRCommandStatusError);
  EXPECT_EQ(again.message, "Listener ID not found");
  // This document matches the room filter, so a listener still alive would hear it and raise the
  // count to six.
  store("chat/m5", {{"room", "a"}});
  settle();
  EXPECT_EQ(answersTo("Listen").size(), 5u);
}

TEST_F(FirestoreActions, DocumentListenerWithMetadataHearsTheAcknowledgement) {
  run("listenToDocumentInFirestoreCollection", {"d1", "docs", nullptr}, "Doc");
  auto events = waitForAnswers("Doc", 2);
  for (const auto& e : events) {
    if (e.message["eventType"] == "change") {
      // The document does not exist yet, so the event has no snapshot key at all.
      EXPECT_EQ(e.message, (Value{{"eventType", "change"}, {"fromCache", false}, {"source", "remote"}}));
    }
  }
  ASSERT_EQ(call("setDocumentInFirestoreCollection", {"d1", {{"v", 1}}, "docs"}, "Set").status, LMRCommandStatusOK);
  events = waitForAnswers("Doc", 4);
  ASSERT_GE(events.size(), 4u);
  // With metadata on, one write gives two events with the same content: local while it is pending,
  // then remote once it is acknowledged.
  EXPECT_EQ(events[2].message,
            (Value{{"eventType", "change"}, {"snapshot", {{"v", 1}}}, {"fromCache", false}, {"source", "local"}}));
  EXPECT_EQ(events[3].message,
            (Value{{"eventType", "change"}, {"snapshot", {{"v", 1}}}, {"fromCache", false}, {"source", "remote"}}));

  // A listener on a path the client refuses answers one error and is still registered.
  run("listenToDocumentInFirestoreCollection", {"x", "a/b"}, "BadDoc");
  // The collection path a/b has two segments and so names a document. The error is looked up by
  // status, whichever answer comes first.
  auto bad = waitForAnswers("BadDoc", 2);
  auto error = std::find_if(bad.begin(), bad.end(), [](auto& a) { return a.status == LMRCommandStatusError; });
  ASSERT_NE(error, bad.end());
  EXPECT_FALSE(error->keep);
}

}  // namespace
}  // namespace firebasetest
