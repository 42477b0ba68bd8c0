// The embedded document database: typed values and their order, paths, writes,
// queries run through the query indexes, and live listeners with the local/server
// split (pending writes, acknowledgements, the network going off and on).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/firebase/FirestoreLocal.h"
#include "platform/foundation/Log.h"
#include "support/TempDir.h"

namespace lumora::firebase {
namespace {

using namespace std::chrono_literals;

// A ":memory:" database lives in the process and starts empty, so each test can count documents,
// snapshots and listeners from zero. The check is not fatal: on a failed open the null pointer
// still goes back to the caller.
std::shared_ptr<LocalFirestore> memoryDatabase() {
  auto db = LocalFirestore::open(":memory:");
  EXPECT_TRUE(db);
  return db;
}

// Completions may run on another thread (the one delivering at that moment): the
// helpers wait for them.
template <typename T>
T await(const std::function<void(std::function<void(T)>)>& start) {
  // The promise is shared because std::function needs a copyable callable, and because a
  // completion arriving after the timeout below must still find a living promise when this call
  // has already returned.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // set_value throws if it is called twice, so a completion that ran more than once would not go
  // unnoticed.
  start([promise](T value) { promise->set_value(std::move(value)); });
  EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
  // get() would block without end on a completion that never came, so after a timeout the helper
  // returns an empty T. For FirestoreError that equals "no error"; the failed expectation above is
  // then what marks the test.
  return future.wait_for(0s) == std::future_status::ready ? future.get() : T{};
}

// An empty result means success, hence the ASSERT_FALSE around calls. The completion comes with
// the acknowledgement, so with the network off this helper would wait out its five seconds;
// offline tests call setData directly instead.
FirestoreError set(LocalFirestore& db, const std::string& path, FieldMap data) {
  return await<FirestoreError>([&](auto done) { db.setData(path, std::move(data), done); });
}
FirestoreError update(LocalFirestore& db, const std::string& path, FieldMap data) {
  return await<FirestoreError>([&](auto done) { db.updateData(path, std::move(data), done); });
}
FirestoreError remove(LocalFirestore& db, const std::string& path) {
  return await<FirestoreError>([&](auto done) { db.deleteDocument(path, done); });
}
// Drops the error. A missing document is not an empty optional here: it gives a snapshot whose
// exists() is false, so callers check the two separately.
std::optional<DocumentSnapshot> get(LocalFirestore& db, const std::string& path) {
  return await<std::optional<DocumentSnapshot>>(
      [&](auto done) { db.getDocument(path, [done](auto snapshot, FirestoreError) { done(snapshot); }); });
}

// Keeps the order in which the query returned its documents. A refused query and a query without
// matches both give an empty list, so a caller that must tell them apart passes `error`.
std::vector<std::string> idsOf(LocalFirestore& db, const Query& query, FirestoreError* error = nullptr) {
  using Outcome = std::pair<std::vector<std::string>, FirestoreError>;
  auto outcome = await<Outcome>([&](auto done) {
    db.getDocuments(query, [done](std::optional<QuerySnapshot> snapshot, FirestoreError e) {
      Outcome o{{}, e};
      if (snapshot) {
        for (const auto& d : snapshot->documents) o.first.push_back(d.id);
      }
      done(o);
    });
  });
  if (error) *error = outcome.second;
  return outcome.first;
}

// The values in the service's order, kind by kind; a pair in one group compares equal.
const std::vector<std::vector<FieldValue>> kOrderedValues = {
    {nullptr},
    {false},
    {true},
    {std::nan("")},
    {-std::numeric_limits<double>::infinity()},
    {std::numeric_limits<std::int64_t>::min()},
    {-1.5},
    {std::int64_t{-1}, -1.0},
    {0.0, -0.0, std::int64_t{0}},
    {0.5},
    {std::int64_t{1}, 1.0},
    {std::int64_t{9007199254740992}, 9007199254740992.0},  // 2^53
    {std::int64_t{9007199254740993}},                      // 2^53 + 1, one above the double
    {std::numeric_limits<std::int64_t>::max()},
    {9223372036854775808.0},  // 2^63
    {std::numeric_limits<double>::infinity()},
    {Timestamp{-1, 999999999}},
    {Timestamp{0, 0}},
    {Timestamp{0, 1}},
    {Timestamp{1, 0}},
    {""},
    {std::string("\0", 1)},
    {"A"},
    {"a"},
    {"ab"},
    {"b"},
    {"\xc3\xa9"},      // é: after every ASCII letter by its UTF-8 bytes
    {"\xef\xbd\x81"},  // fullwidth a
    {Bytes{}},
    {Bytes{0}},
    {Bytes{0, 1}},
    {Bytes{0xff}},
    {DocumentReferenceValue{"a/b"}},
    {DocumentReferenceValue{"a/b/c/d"}},
    {DocumentReferenceValue{"a!/b"}},  // segment "a" before "a!", whatever "/" and "!" are
    {GeoPoint{-10, 100}},
    {GeoPoint{0, -5}},
    {GeoPoint{0, 5}},
    // An array alone in braces would make the group itself (a copy), hence FieldValue(...).
    {FieldValue(FieldArray{})},
    {FieldValue(FieldArray{FieldValue(nullptr)})},
    {FieldArray{std::int64_t{1}}, FieldArray{1.0}},
    {FieldValue(FieldArray{std::int64_t{1}, "x"})},
    {FieldValue(FieldArray{std::int64_t{2}})},
    {FieldMap{}},
    {FieldMap{{"a", std::int64_t{1}}}},
    {FieldMap{{"a", std::int64_t{1}}, {"b", false}}},
    {FieldMap{{"a", std::int64_t{2}}}},
    {FieldMap{{"b", std::int64_t{0}}}},
};

// Comparing each group with the next one is enough: since string order is transitive, neighbours
// in order put the whole table in order. Within a group the keys must be identical, for example
// those of the integer -1 and the double -1.0.
TEST(FirestoreValues, OrderKeysFollowTheServicesOrderAcrossKinds) {
  for (std::size_t g = 0; g < kOrderedValues.size(); ++g) {
    const auto& group = kOrderedValues[g];
    for (const auto& value : group) {
      SCOPED_TRACE(testing::Message() << "group " << g << ": " << value.toJson().dump());
      const bool last = g + 1 == kOrderedValues.size();
      EXPECT_EQ(orderKey(value), orderKey(group.front()));
      // The last group has no successor, and index g + 1 would run past the table.
      if (last) continue;
      EXPECT_LT(orderKey(value), orderKey(kOrderedValues[g + 1].front()));
      // Prefix-free: a key followed by anything still sorts before the next group.
      EXPECT_LT(orderKey(value) + std::string(8, '\xff'), orderKey(kOrderedValues[g + 1].front()));
    }
  }
}

TEST(FirestoreValues, QueriesOrderStoredValuesAcrossKindsTheSameWay) {
  auto db = memoryDatabase();
  std::vector<std::size_t> order(kOrderedValues.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Writing in shuffled order keeps insertion order from passing for value order. The fixed seed
  // makes a failure repeat.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (std::size_t g : order) {
    // Just the first value of a group is stored. Its equals would tie with it and fall back to the
    // order of ids, and then reversing the expected list for the descending query would say
    // nothing about the values.
    ASSERT_FALSE(set(*db, fmt::format("values/v{:03}", g), {{"v", kOrderedValues[g].front()}}));
  }
  ASSERT_FALSE(set(*db, "values/none", {{"other", 1}}));  // no "v": left out of an order on it
  std::vector<std::string> expected;
  for (std::size_t g = 0; g < kOrderedValues.size(); ++g) expected.push_back(fmt::format("v{:03}", g));
  EXPECT_EQ(idsOf(*db, Query("values").orderBy("v")), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(idsOf(*db, Query("values").orderBy("v", true)), expected);
}

TEST(FirestoreValues, BodiesKeepEveryKindAndRefuseDamagedBytes) {
  // One field for each kind, with awkward contents: the smallest integer, a text with a zero byte
  // inside (hence the explicit length 3, since a plain literal would end at that byte), and lists
  // and maps that hold others.
  FieldMap fields = {{"null", nullptr},
                     {"bool", true},
                     {"int", std::numeric_limits<std::int64_t>::min()},
                     {"double", 2.5},
                     {"time", Timestamp{1700000000, 123456789}},
                     {"text", std::string("a\0b", 3)},
                     {"bytes", Bytes{0, 1, 255}},
                     {"ref", DocumentReferenceValue{"users/alice"}},
                     {"geo", GeoPoint{51.5, -0.12}},
                     {"list", FieldArray{std::int64_t{1}, "two", FieldArray{}}},
                     {"map", FieldMap{{"inner", FieldMap{{"deep", 1.0}}}}}};
  const std::string body = encodeBody(fields);
  EXPECT_EQ(decodeBody(body), fields);
  // Numbers of both kinds can compare equal as numbers, as the order keys show, so the kinds that
  // come back are checked by themselves too.
  EXPECT_EQ(decodeBody(body)->at("int").type(), FieldValue::Type::Integer);
  EXPECT_EQ(decodeBody(body)->at("double").type(), FieldValue::Type::Double);
  // Cuts at each length from 0 to one byte short of the whole. A body must never decode as a
  // smaller document because its end is missing.
  for (std::size_t cut = 0; cut < body.size(); ++cut) EXPECT_FALSE(decodeBody(body.substr(0, cut))) << cut;
  // A surplus byte is refused as well: decoding has to use up the body exactly.
  EXPECT_FALSE(decodeBody(body + "x"));
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_FALSE(decodeBody(std::string("\x01\x01" "a" "\x7f", 4)));  // unknown kind
}

// An odd number of segments names a collection and an even number a document, so
// "users/alice/posts" is the first and "users/alice/posts/1" the second. Rows with both flags
// false are malformed for either use: empty segments, reserved names, "." and "..".
TEST(FirestoreValues, PathsAreCheckedAsTheServiceChecksThem) {
  struct Case {
    const char* path;
    bool collection, document;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"users", true, false},
           {"users/alice", false, true},
           {"users/alice/posts", true, false},
           {"users/alice/posts/1", false, true},
           {"", false, false},
           {"/users", false, false},
           {"users/", false, false},
           {"users//alice", false, false},
           {"__users__", false, false},
           {"users/__id__", false, false},
           {"users/__", false, true},  // too short to be reserved
           {"users/.", false, false},
           {"users/..", false, false},
           {"users/_a_", false, true},
       }) {
    SCOPED_TRACE(c.path);
    // The check functions return an error, so the negation reads as "accepted".
    EXPECT_EQ(!checkCollectionPath(c.path), c.collection);
    EXPECT_EQ(!checkDocumentPath(c.path), c.document);
  }
}

// A dot splits segments except between backticks, and a backslash keeps a backtick inside a quoted
// segment. Empty segments and an unclosed quote give no result at all, rather than a shortened
// path.
TEST(FirestoreValues, FieldPathsParseDotsAndBackticks) {
  EXPECT_EQ(parseFieldPath("a.b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parseFieldPath("`a.b`.c"), (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(parseFieldPath("`a\\`b`"), (std::vector<std::string>{"a`b"}));
  for (const char* bad : {"", ".a", "a.", "a..b", "`a"}) EXPECT_FALSE(parseFieldPath(bad)) << bad;
  // Quotes are added just where a segment needs them: "a.b" gets them because of its dot, "c" does
  // not.
  EXPECT_EQ(canonicalFieldPath({"a.b", "c"}), "`a.b`.c");
  EXPECT_EQ(parseFieldPath(canonicalFieldPath({"x`y", "1"})), (std::vector<std::string>{"x`y", "1"}));
}

// ---- Writes ----

TEST(FirestoreWrites, SetUpdateDeleteAndGetKeepTypesAndRefuseBadPaths) {
  auto db = memoryDatabase();
  ASSERT_FALSE(set(*db, "users/alice", {{"name", "Alice"}, {"age", 30}, {"address", FieldMap{{"city", "Oslo"}}}}));
  // A dotted key in an update reaches into the map: "address.zip" adds zip and leaves city alone.
  // The age also changes kind, from the integer 30 to the double 31.5, and name, which is not
  // mentioned, stays.
  EXPECT_FALSE(update(*db, "users/alice", {{"address.zip", "0150"}, {"age", 31.5}}));
  auto got = get(*db, "users/alice");
  ASSERT_TRUE(got && got->exists());
  EXPECT_EQ(*got->data, (FieldMap{{"name", "Alice"},
                                  {"age", 31.5},
                                  {"address", FieldMap{{"city", "Oslo"}, {"zip", "0150"}}}}));
  EXPECT_FALSE(got->metadata.isFromCache);

  // Unlike a set, an update does not create the document; it fails with this exact text.
  EXPECT_EQ(update(*db, "users/bob", {{"a", 1}}), "No document to update: users/bob");

  EXPECT_FALSE(remove(*db, "users/alice"));
  got = get(*db, "users/alice");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->exists());

  // In turn: a collection path, an empty segment, a reserved id, and an odd number of segments.
  for (const char* bad : {"users", "users//x", "users/__x__", "a/b/c"}) EXPECT_TRUE(set(*db, bad, {})) << bad;
  std::string id = "unset";
  // addDocument returns the id directly and reports failure through the completion. Starting from
  // "unset" shows that the call itself returned the empty id; await runs the lambda before it
  // returns, so the assignment has happened by then.
  EXPECT_TRUE(await<FirestoreError>([&](auto done) { id = db->addDocument("users/alice", {}, done); }));
  EXPECT_EQ(id, "");
}

TEST(FirestoreWrites, AddedDocumentsGetTwentyLettersAndDigits) {
  auto db = memoryDatabase();
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // No completion is passed and nothing waits for these writes, yet the query at the end must
    // find all 50: local writes are visible to reads straight away.
    const std::string id = db->addDocument("things", {{"i", i}}, nullptr);
    EXPECT_EQ(id.size(), 20u);
    // The parameter is an unsigned char because isalnum is undefined for negative values, which a
    // plain char could hold.
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); })) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(idsOf(*db, Query("things")).size(), 50u);
}

// ---- Queries ----

class FirestoreQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    db = memoryDatabase();
    // Half before the first query (its index is made from them), half after.
    add("a", {{"age", 30}, {"name", "Ann"}, {"tags", FieldArray{"x", "y"}}, {"team", "red"}, {"info", FieldMap{{"rank", 2}}}});
    // The ages are chosen to collide: b has the integer 18, c the double 18.0, d the text "18", g
    // null and e none. So b and c tie as numbers, d sorts above all numbers, g comes first, and e
    // is missing from any order on age.
    add("b", {{"age", 18}, {"name", "Bob"}, {"tags", FieldArray{"y"}}, {"team", "blue"}, {"active", false}});
    add("c", {{"age", 18.0}, {"name", "Cid"}, {"team", "red"}, {"active", true}, {"info", FieldMap{{"rank", 1}}}});
    // Running this query here makes an index on age while three documents exist. Documents d to g
    // then have to enter it through their writes, so both ways of filling an index are covered.
    EXPECT_EQ(idsOf(*db, Query("people").orderBy("age")).size(), 3u);
    add("d", {{"age", "18"}, {"name", "Dan"}, {"tags", FieldArray{"x"}}, {"team", "red"}});
    add("e", {{"name", "Eve"}, {"team", "blue"}, {"active", false}});
    // The one element of tags is itself the array ["x"], so f matches array-contains ["x"] but not
    // array-contains "x".
    add("f", {{"age", 45}, {"name", "Fay"}, {"team", "red"}, {"tags", FieldArray{FieldValue(FieldArray{"x"})}}});
    add("g", {{"age", nullptr}, {"name", "Gus"}});
  }
  // A fatal assertion leaves just this function, not the test that called it, so SetUp goes on
  // after a failed add.
  void add(const std::string& id, FieldMap data) { ASSERT_FALSE(set(*db, "people/" + id, std::move(data))); }
  std::shared_ptr<LocalFirestore> db;
};

TEST_F(FirestoreQueries, FiltersOrdersCursorsAndLimitsGiveTheServicesResults) {
  const Query people("people");
  using F = FilterOperator;
  struct Case {
    const char* name;
    Query query;
    std::vector<std::string> ids;
  };
  // By age the documents run g (null), b and c (18), a (30), f (45), d (text); startAt 30
  // therefore gives a, f, d and endAt 18 gives g, b, c. An inequality stays within its kind: red
  // with age above 10 is c, a, f without d, and the limit cuts it to c, a. Ties go by id in the
  // direction of the last order, and a cursor may name the id after the order values: {18, "c"}
  // skips b.
  const std::vector<Case> cases = {
      {"all, by id", people, {"a", "b", "c", "d", "e", "f", "g"}},
      {"== matches integers and doubles as numbers", people.whereField("age", F::Equal, 18), {"b", "c"}},
      {"== on a text", people.whereField("age", F::Equal, "18"), {"d"}},
      {"== null", people.whereField("age", F::Equal, nullptr), {"g"}},
      {"== false", people.whereField("active", F::Equal, false), {"b", "e"}},
      {"> stays with numbers, orders by its field", people.whereField("age", F::GreaterThan, 18), {"a", "f"}},
      {">= ties by id", people.whereField("age", F::GreaterThanOrEqual, 18), {"b", "c", "a", "f"}},
      {"< and <=", people.whereField("age", F::LessThan, 30), {"b", "c"}},
      {"range", people.whereField("age", F::GreaterThan, 17).whereField("age", F::LessThanOrEqual, 30), {"b", "c", "a"}},
      {"text range", people.whereField("name", F::GreaterThanOrEqual, "C").whereField("name", F::LessThan, "E"), {"c", "d"}},
      {"array-contains", people.whereField("tags", F::ArrayContains, "x"), {"a", "d"}},
      {"array-contains an array", people.whereField("tags", F::ArrayContains, FieldArray{"x"}), {"f"}},
      {"equality on a map field path", people.whereField("info.rank", F::Equal, 1), {"c"}},
      {"orderBy leaves out documents without the field", people.orderBy("info.rank"), {"c", "a"}},
      {"orderBy desc, ties by id desc", people.orderBy("team", true), {"f", "d", "c", "a", "e", "b"}},
      {"two orders", people.orderBy("team").orderBy("name", true), {"e", "b", "f", "d", "c", "a"}},
      {"mixed directions", people.orderBy("team", true).orderBy("name"), {"a", "c", "d", "f", "b", "e"}},
      {"equality, order, limit (a text above every number)", people.whereField("team", F::Equal, "red").orderBy("age", true).limit(2), {"d", "f"}},
      {"two wheres then a limit keep both", people.whereField("team", F::Equal, "red").whereField("age", F::GreaterThan, 10).limit(2), {"c", "a"}},
      {"startAt", people.orderBy("age").startAt({30}), {"a", "f", "d"}},
      {"endAt", people.orderBy("age").endAt({18}), {"g", "b", "c"}},
      {"startAt and endAt on texts", people.orderBy("name").startAt({"Bob"}).endAt({"Dan"}), {"b", "c", "d"}},
      {"desc cursors", people.orderBy("name", true).startAt({"Dan"}).endAt({"Bob"}), {"d", "c", "b"}},
      {"cursor with the document id", people.orderBy("age").startAt({18, "c"}), {"c", "a", "f", "d"}},
      {"cursor on ids only", people.startAt({"e"}), {"e", "f", "g"}},
      {"limit", people.orderBy("name").limit(3), {"a", "b", "c"}},
      {"no match", people.whereField("team", F::Equal, "green"), {}},
      {"conflicting equalities", people.whereField("team", F::Equal, "red").whereField("team", F::Equal, "blue"), {}},
  };
  for (const auto& c : cases) {
    FirestoreError error;
    EXPECT_EQ(idsOf(*db, c.query, &error), c.ids) << c.name;
    // The error is checked apart from the ids because two cases expect an empty list as a valid
    // answer. The message is evaluated on failure alone, so an empty error is not dereferenced.
    EXPECT_FALSE(error) << c.name << ": " << *error;
  }
  // Later writes keep every index made so far up to date.
  add("h", {{"age", 50}, {"team", "red"}, {"name", "Hal"}});
  EXPECT_FALSE(remove(*db, "people/b"));
  EXPECT_FALSE(remove(*db, "people/d"));
  // b and d are gone, so of the number 18 just c is left. These two queries ran in the table
  // above, so their indexes exist and must have followed the writes and removals since.
  EXPECT_EQ(idsOf(*db, people.whereField("age", F::Equal, 18)), (std::vector<std::string>{"c"}));
  EXPECT_EQ(idsOf(*db, people.whereField("team", F::Equal, "red").orderBy("age", true).limit(2)),
            (std::vector<std::string>{"h", "f"}));
}

TEST_F(FirestoreQueries, QueriesTheServiceRefusesAnswerAnError) {
  const Query people("people");
  using F = FilterOperator;
  // One order takes at most two cursor values, its field and then the document id, so the third of
  // {1, "a", 3} belongs to nothing. The byte 0xff never occurs in UTF-8, and 0xc3 must be followed
  // by a continuation byte, which "(" is not.
  for (const auto& [name, query] : std::vector<std::pair<const char*, Query>>{
           {"inequalities on two fields", people.whereField("age", F::GreaterThan, 1).whereField("name", F::LessThan, "x")},
           {"first order not on the inequality", people.whereField("age", F::GreaterThan, 1).orderBy("name")},
           {"limit 0", people.limit(0)},
           {"more cursor values than orders", people.orderBy("age").startAt({1, "a", 3})},
           {"bad field path", people.whereField("a..b", F::Equal, 1)},
           {"field path not UTF-8", people.whereField("a\xff", F::Equal, 1)},
           {"order on a field path not UTF-8", people.orderBy("\xc3(")},
           {"null inequality", people.whereField("age", F::LessThan, nullptr)},
           {"document path", Query("people/a")},
       }) {
    FirestoreError error;
    // Both halves matter: conflicting equalities also give no ids, but without an error.
    EXPECT_TRUE(idsOf(*db, query, &error).empty()) << name;
    EXPECT_TRUE(error) << name;
  }
}

// ---- Listeners ----

// Collects what a listener hears; waits without sleeping.
template <typename Snapshot>
class Heard {
 public:
  // The lambda holds `this`, so the collector must stay alive and in place for as long as a
  // delivery can arrive. Deliveries may come from another thread, hence the lock.
  auto listener() {
    return [this](std::optional<Snapshot> snapshot, FirestoreError error) {
      std::lock_guard lock(mutex_);
      if (snapshot) snapshots_.push_back(*snapshot);
      if (error) errors_.push_back(*error);
      changed_.notify_all();
    };
  }
  // The snapshots once there are `count` of them (fails after a while).
  std::vector<Snapshot> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // `count` is the total since the collector was made, not the number of new snapshots, so those
    // that arrived before the call count too. The predicate is tested before any waiting and again
    // after each wake-up.
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return snapshots_.size() >= count; }))
        << "heard " << snapshots_.size() << " of " << count;
    // Returns a copy made under the lock. It can hold more than `count` entries, so tests that
    // need an exact number flush the deliveries and then ask count().
    return snapshots_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return snapshots_.size();
  }
  std::vector<std::string> waitForErrors(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return errors_.size() >= count; }));
    return errors_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Snapshot> snapshots_;
  std::vector<std::string> errors_;
};

// "+a" added, "~a" modified, "-a" removed, for one snapshot.
std::string changes(const QuerySnapshot& snapshot) {
  // Keeps the order of the snapshot's change list, so a comparison also checks that order, as in
  // "-s2 +s4".
  std::string out;
  for (const auto& c : snapshot.documentChanges) {
    out += (out.empty() ? "" : " ") + std::string(c.type == DocumentChangeType::Added      ? "+"
                                                  : c.type == DocumentChangeType::Modified ? "~"
                                                                                           : "-") +
           c.document.id;
  }
  return out;
}

TEST(FirestoreListeners, AQueryListenerHearsAddModifyRemoveAndNothingForChangesOutsideIt) {
  auto db = memoryDatabase();
  ASSERT_FALSE(set(*db, "rooms/r1", {{"open", true}, {"n", 1}}));
  Heard<QuerySnapshot> heard;
  auto registration =
      db->addQueryListener(Query("rooms").whereField("open", FilterOperator::Equal, true), false, heard.listener());
  // The first snapshot reports documents that already match as added. Waiting for it before
  // writing keeps r1 from merging with the later changes.
  ASSERT_EQ(changes(heard.wait(1)[0]), "+r1");
  EXPECT_EQ(heard.wait(1)[0].documents.size(), 1u);

  ASSERT_FALSE(set(*db, "rooms/r2", {{"open", true}}));          // added
  ASSERT_FALSE(set(*db, "rooms/r1", {{"open", true}, {"n", 2}}));  // modified
  ASSERT_FALSE(set(*db, "rooms/r3", {{"open", false}}));         // outside: nothing
  ASSERT_FALSE(set(*db, "halls/r1", {{"open", true}}));          // another collection: nothing
  // The document still exists but no longer passes the filter, which the listener hears as a
  // removal.
  ASSERT_FALSE(set(*db, "rooms/r1", {{"open", false}, {"n", 2}}));  // leaves the result
  ASSERT_FALSE(remove(*db, "rooms/r2"));                          // removed
  ASSERT_FALSE(remove(*db, "rooms/r9"));                          // never there: nothing
  // The first snapshot and the four writes that touch the result make five. A stray snapshot for
  // r3, halls/r1 or r9 would shift the list compared below.
  auto all = heard.wait(5);
  std::vector<std::string> seen;
  for (const auto& s : all) seen.push_back(changes(s));
  EXPECT_EQ(seen, (std::vector<std::string>{"+r1", "+r2", "~r1", "-r1", "-r2"}));
  // A removed document comes with the data it had.
  EXPECT_EQ(all[3].documentChanges[0].document.data->at("n"), FieldValue(2));

  registration->remove();
  ASSERT_FALSE(set(*db, "rooms/r4", {{"open", true}}));
  // A snapshot still on its way could arrive after the count is read, so deliveries are flushed
  // first. The same pattern precedes the other "nothing more was heard" checks.
  db->flushDeliveries();
  EXPECT_EQ(heard.count(), 5u);
  EXPECT_EQ(db->listenerCount(), 0u);
}

TEST(FirestoreListeners, ALimitedQueryListenerFollowsTheTopOfTheOrder) {
  auto db = memoryDatabase();
  for (int i = 1; i <= 3; ++i) ASSERT_FALSE(set(*db, fmt::format("scores/s{}", i), {{"points", i * 10}}));
  Heard<QuerySnapshot> heard;
  auto registration = db->addQueryListener(Query("scores").orderBy("points", true).limit(2), false, heard.listener());
  EXPECT_EQ(changes(heard.wait(1)[0]), "+s3 +s2");
  // The scores are 10, 20 and 30, so the top two are s3 and s2. With 25, s4 goes between them and
  // s2 falls outside the limit: one snapshot carries both the removal and the addition. Raising s1
  // from 10 to 11 leaves it below 25.
  ASSERT_FALSE(set(*db, "scores/s4", {{"points", 25}}));  // pushes s2 out
  ASSERT_FALSE(set(*db, "scores/s1", {{"points", 11}}));  // below the top two: nothing
  auto all = heard.wait(2);
  db->flushDeliveries();
  ASSERT_EQ(heard.count(), 2u);
  EXPECT_EQ(changes(all[1]), "-s2 +s4");
  registration->remove();
}

TEST(FirestoreListeners, LocalWritesAreHeardWithPendingWritesThenAcknowledged) {
  auto db = memoryDatabase();
  Heard<DocumentSnapshot> plain, withMetadata;
  // The flag asks for snapshots in which nothing but the metadata changed. Two listeners on the
  // same document show the difference it makes.
  auto r1 = db->addDocumentListener("docs/d", false, plain.listener());
  auto r2 = db->addDocumentListener("docs/d", true, withMetadata.listener());
  // Both first snapshots, of a document that does not exist yet, must be in before the write;
  // otherwise the positions checked below would not be fixed.
  plain.wait(1);
  withMetadata.wait(1);
  EXPECT_FALSE(plain.wait(1)[0].exists());

  ASSERT_FALSE(set(*db, "docs/d", {{"v", 1}}));
  // Three snapshots: the missing document, the local write still pending, and the same data once
  // acknowledged.
  auto heard = withMetadata.wait(3);
  EXPECT_TRUE(heard[1].exists() && heard[1].metadata.hasPendingWrites);     // local
  EXPECT_TRUE(heard[2].exists() && !heard[2].metadata.hasPendingWrites);    // acknowledged
  EXPECT_EQ(heard[1].data, heard[2].data);
  // Without metadata changes only the data change is heard.
  auto data = plain.wait(2);
  db->flushDeliveries();
  EXPECT_EQ(plain.count(), 2u);
  // The last snapshot this listener heard still says pending, because the acknowledgement changed
  // no data and was not delivered to it.
  EXPECT_TRUE(data[1].metadata.hasPendingWrites);

  // Another client's write is heard as the service's at once.
  db->applyRemoteSet("docs/d", {{"v", 2}}, nullptr);
  auto remote = withMetadata.wait(4)[3];
  EXPECT_FALSE(remote.metadata.hasPendingWrites);
  EXPECT_EQ(remote.data->at("v"), FieldValue(2));
}

TEST(FirestoreListeners, OfflineWritesWaitForTheNetworkAndReadsComeFromTheCache) {
  auto db = memoryDatabase();
  Heard<QuerySnapshot> heard;
  auto registration = db->addQueryListener(Query("notes"), true, heard.listener());
  heard.wait(1);

  db->setNetworkEnabled(false);
  EXPECT_TRUE(heard.wait(2)[1].metadata.isFromCache);  // metadata-only: no changes
  EXPECT_TRUE(heard.wait(2)[1].documentChanges.empty());

  // The flag is shared because the database keeps the completion while offline and may outlive
  // this scope's variables if an assertion ends the test early.
  auto completed = std::make_shared<std::atomic<bool>>(false);
  // The write is made without the helper, since its completion stays out until the network is
  // back.
  db->setData("notes/n1", {{"text", "offline"}}, [completed](FirestoreError) { *completed = true; });
  db->applyRemoteSet("notes/n2", {{"text", "from elsewhere"}}, nullptr);  // cannot reach us yet
  auto local = heard.wait(3)[2];
  EXPECT_EQ(changes(local), "+n1");
  EXPECT_TRUE(local.metadata.hasPendingWrites);
  EXPECT_TRUE(local.metadata.isFromCache);
  auto read = get(*db, "notes/n1");
  ASSERT_TRUE(read && read->exists());
  EXPECT_TRUE(read->metadata.isFromCache);
  EXPECT_TRUE(read->metadata.hasPendingWrites);
  db->flushDeliveries();
  EXPECT_FALSE(*completed);
  // Three snapshots so far: the first, the switch to offline, and n1. The change made elsewhere to
  // n2 is held back and not heard.
  EXPECT_EQ(heard.count(), 3u);

  db->setNetworkEnabled(true);
  // Going online adds three more in a fixed order: the metadata change to online, the
  // acknowledgement of n1, then the held-back n2. The local write is settled before remote changes
  // come in.
  auto all = heard.wait(6);
  db->flushDeliveries();
  EXPECT_TRUE(*completed);
  EXPECT_FALSE(all[3].metadata.isFromCache);                 // back online
  EXPECT_TRUE(all[4].documentChanges.empty());               // n1 acknowledged
  EXPECT_FALSE(all[4].metadata.hasPendingWrites);
  EXPECT_EQ(changes(all[5]), "+n2");                         // the change made elsewhere
  EXPECT_EQ(all[5].documentChanges[0].document.metadata.hasPendingWrites, false);
}

TEST(FirestoreListeners, AListenerOnARefusedQueryHearsOneError) {
  auto db = memoryDatabase();
  Heard<QuerySnapshot> heard;
  // "a/b" has two segments and so names a document, not a collection. A registration is returned
  // all the same; the refusal reaches the listener as an error, and a later write below that path
  // brings neither a snapshot nor a second error.
  auto registration = db->addQueryListener(Query("a/b"), false, heard.listener());
  EXPECT_EQ(heard.waitForErrors(1).size(), 1u);
  ASSERT_FALSE(set(*db, "a/b/c/d", {{"x", 1}}));
  db->flushDeliveries();
  EXPECT_EQ(heard.errors().size(), 1u);
  EXPECT_EQ(heard.count(), 0u);
  registration->remove();
}

// ---- Reads ----

// A read keeps the stored form of its documents and decodes their fields only when
// they are read: whenever that is, on whichever thread, they are what the read found.
TEST(FirestoreReads, FieldsReadLaterAreWhatTheReadFoundInEveryCopyAndListener) {
  auto db = memoryDatabase();
  const FieldMap a = {{"v", 1}, {"text", "one"}};
  const FieldMap b = {{"v", 2}, {"list", FieldArray{"x", FieldMap{{"y", true}}}}};
  ASSERT_FALSE(set(*db, "later/a", a));
  ASSERT_FALSE(set(*db, "later/b", b));
  const Query query = Query("later").orderBy("v");
  Heard<QuerySnapshot> heard;
  auto registration = db->addQueryListener(query, false, heard.listener());
  auto fetched = await<std::optional<QuerySnapshot>>(
      [&](auto done) { db->getDocuments(query, [done](auto snapshot, FirestoreError) { done(snapshot); }); });
  ASSERT_TRUE(fetched && fetched->documents.size() == 2);
  // Copied before any field has been read, so the copy and the original both start from the
  // undecoded form.
  const QuerySnapshot copy = *fetched;
  const QuerySnapshot first = heard.wait(1)[0];

  // The rows change before anything reads the fields.
  ASSERT_FALSE(update(*db, "later/a", {{"v", 10}, {"text", "ten"}}));
  ASSERT_FALSE(remove(*db, "later/b"));

  std::atomic<int> right = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // Four threads read the same snapshot objects at once, so the first decoding may happen on
    // several of them together. Each adds 1 if both documents match, and the total of 4 means all
    // of them saw the old fields.
    readers.emplace_back([&] { right += *copy.documents[0].data == a && *copy.documents[1].data == b; });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(right, 4);
  EXPECT_EQ(fetched->documents[0].data, a);
  EXPECT_EQ(fetched->documents[1].data, b);
  EXPECT_EQ(first.documents[0].data, a);
  // The order on v puts a (1) before b (2), so b is the second added document of the first
  // snapshot.
  EXPECT_EQ(first.documentChanges.at(1).document.data, b);
  // Later snapshots hold the new fields, and a removed document the fields it had.
  auto all = heard.wait(3);
  EXPECT_EQ(changes(all[1]), "~a");
  EXPECT_EQ(all[1].documentChanges[0].document.data, (FieldMap{{"v", 10}, {"text", "ten"}}));
  EXPECT_EQ(changes(all[2]), "-b");
  EXPECT_EQ(all[2].documentChanges[0].document.data, b);
  registration->remove();
}

// ---- Depth and growth ----

// A document whose deepest value sits `levels` levels down: {"v": {"v": ... 1}}.
FieldMap nested(int levels) {
  // Each turn of the loop wraps the value in one more map, and the returned map is the last level:
  // nested(1) is {"v": 1} and nested(3) is {"v": {"v": {"v": 1}}}.
  FieldValue value = 1;
  for (int i = 1; i < levels; ++i) value = FieldMap{{"v", std::move(value)}};
  return {{"v", std::move(value)}};
}

TEST(FirestoreDepth, DocumentsDeeperThanTwentyLevelsAreRefusedAndEverythingStoredReadsBack) {
  auto db = memoryDatabase();
  Heard<QuerySnapshot> heard;
  auto registration = db->addQueryListener(Query("deep"), false, heard.listener());
  heard.wait(1);
  // Exactly at the limit a document is accepted, and get, a query and the listener must each
  // return it whole.
  ASSERT_FALSE(set(*db, "deep/ok", nested(kMaxDocumentLevels)));
  EXPECT_EQ(get(*db, "deep/ok")->data, nested(kMaxDocumentLevels));
  auto fetched = await<std::optional<QuerySnapshot>>(
      [&](auto done) { db->getDocuments(Query("deep"), [done](auto snapshot, FirestoreError) { done(snapshot); }); });
  ASSERT_TRUE(fetched && fetched->documents.size() == 1);
  EXPECT_EQ(fetched->documents[0].data, nested(kMaxDocumentLevels));
  EXPECT_EQ(heard.wait(2)[1].documentChanges.at(0).document.data, nested(kMaxDocumentLevels));

  std::string deepPath = "a";
  // Starts with one segment and adds as many as the limit, so the path is one level too deep. The
  // update under "w" exceeds it in the same way: the field itself is a level above a value that
  // already uses them all.
  for (int i = 1; i <= kMaxDocumentLevels; ++i) deepPath += ".a";
  struct Case {
    const char* name;
    std::function<FirestoreError()> write;
  } cases[] = {
      {"set", [&] { return set(*db, "deep/no", nested(kMaxDocumentLevels + 1)); }},
      {"add", [&] {
         return await<FirestoreError>([&](auto done) { db->addDocument("deep", nested(kMaxDocumentLevels + 1), done); });
       }},
      {"update with a deep value", [&] { return update(*db, "deep/ok", {{"w", nested(kMaxDocumentLevels)}}); }},
      {"update through a long field path", [&] { return update(*db, "deep/ok", {{deepPath, 1}}); }},
      {"remote set", [&] {
         return await<FirestoreError>(
             [&](auto done) { db->applyRemoteSet("deep/no", nested(kMaxDocumentLevels + 1), done); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirestoreError error = c.write();
    ASSERT_TRUE(error);
    // Callers can recognise the refusal by this prefix, whichever write was used.
    EXPECT_TRUE(error->starts_with("invalid-argument: ")) << *error;
  }
  // The refused writes must leave no trace: deep/ok is unchanged, no other document appeared, and
  // the listener heard nothing after its second snapshot.
  EXPECT_EQ(get(*db, "deep/ok")->data, nested(kMaxDocumentLevels));
  EXPECT_EQ(idsOf(*db, Query("deep")), std::vector<std::string>{"ok"});
  db->flushDeliveries();
  EXPECT_EQ(heard.count(), 2u);
  registration->remove();

  // A body as deep as the bridge could ever carry reads back whole.
  const FieldMap deepest = nested(kMaxJsonDepth - 1);
  // The codec is called directly, without the level check that the writes go through, so it has to
  // cope with this depth by itself.
  EXPECT_EQ(decodeBody(encodeBody(deepest)), deepest);
}

TEST(FirestoreGrowth, QueriesDifferingOnlyInTheirValuesAndLimitShareOneStatement) {
  auto db = memoryDatabase();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(set(*db, fmt::format("n/d{}", i), {{"k", i % 2}, {"x", i}}));
  auto query = [](int value, int limit) {
    return Query("n").whereField("k", FilterOperator::Equal, value).orderBy("x").limit(limit);
  };
  EXPECT_EQ(idsOf(*db, query(1, 1)), std::vector<std::string>{"d1"});
  // Counted after the first run of this shape, so its statement is already included.
  const std::size_t statements = db->preparedStatementCount();
  for (int limit = 2; limit < 30; ++limit) {
    // With k equal to i % 2 there are two documents for 1 (d1, d3) and three for 0 (d0, d2, d4).
    // Limit 2 asks for 0 and gets 2 of the 3; limit 3 asks for 1 and gets both.
    EXPECT_EQ(idsOf(*db, query(limit % 2, limit)).size(), std::min<std::size_t>(limit, limit % 2 ? 2 : 3)) << limit;
  }
  // The count stands still just when value and limit are bound as parameters; written into the
  // statement text, they would add a new statement for new limits.
  EXPECT_EQ(db->preparedStatementCount(), statements);
}

TEST(FirestoreGrowth, ACollectionKeepsABoundedNumberOfQueryIndexes) {
  auto db = memoryDatabase();
  db->setQueryIndexLimit(3);
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(set(*db, fmt::format("t/d{}", i), {{"a", i}, {"b", 5 - i}, {"c", i % 2}, {"d", i % 3}, {"e", i}}));
  }
  // A live listener's index stays, however many other shapes come and go.
  Heard<QuerySnapshot> heard;
  // This index counts among the three, so the five shapes below compete for the places left and
  // some must be dropped on the way.
  auto listening =
      db->addQueryListener(Query("t").whereField("c", FilterOperator::Equal, 1).orderBy("a"), false, heard.listener());
  heard.wait(1);
  LogCapture log;
  const std::vector<std::pair<Query, std::vector<std::string>>> shapes = {
      {Query("t").orderBy("a").limit(2), {"d0", "d1"}},
      {Query("t").orderBy("b").limit(2), {"d5", "d4"}},
      {Query("t").orderBy("e", true).limit(1), {"d5"}},
      {Query("t").whereField("d", FilterOperator::Equal, 0).orderBy("a"), {"d0", "d3"}},
      {Query("t").orderBy("d").orderBy("a", true).limit(2), {"d3", "d0"}},
  };
  for (const auto& [query, expected] : shapes) {
    EXPECT_EQ(idsOf(*db, query), expected);
    // Checked after each query, so the limit holds all along and not just at the end.
    EXPECT_LE(db->queryIndexCount("t"), 3u);
  }
  EXPECT_TRUE(log.containsSubstring("least recently used query index(es) of t; a collection keeps at most 3"));
  // A dropped shape is made again from the documents as they are now.
  ASSERT_FALSE(set(*db, "t/d9", {{"a", -1}, {"b", 9}, {"c", 1}, {"d", 0}, {"e", 9}}));
  // d9 has a = -1 and so comes before d0. An index left over from before this write, or made again
  // without it, would miss d9 here.
  EXPECT_EQ(idsOf(*db, shapes[0].first), (std::vector<std::string>{"d9", "d0"}));
  EXPECT_EQ(idsOf(*db, shapes[3].first), (std::vector<std::string>{"d9", "d0", "d3"}));
  // The listener hears the new document as well, since c is 1: its own index is still kept up to
  // date.
  EXPECT_EQ(changes(heard.wait(2)[1]), "+d9");
  listening->remove();
}

// ---- Durability ----

TEST(FirestoreStorage, AWriteSurvivesAKillRightAfterItsCompletion) {
  test::TempDir dir;
  const std::string path = dir.file("db/firestore.sqlite");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The fork comes before this process opens the database, as an SQLite connection must not be
  // carried across a fork and other threads would not exist in the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto db = LocalFirestore::open(path);
    db->setData("orders/o1", {{"total", 42}}, [&](FirestoreError error) {
      const char answer = error ? 'e' : 'k';
      (void)!write(ready[1], &answer, 1);
      // The completion never returns, so the child cannot close the database in an orderly way.
      // What the parent reads later was stored before the completion was called.
      for (;;) pause();  // killed here
    });
    // _exit skips the exit handlers and buffered output inherited from the test process, which a
    // normal exit would run a second time.
    _exit(3);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies without
  // answering, instead of blocking for good.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure it is gone, along with its open files and locks, before the
  // parent opens the same database.
  waitpid(child, &status, 0);
  close(ready[0]);
  ASSERT_EQ(answer, 'k');

  auto db = LocalFirestore::open(path);
  ASSERT_TRUE(db);
  auto got = get(*db, "orders/o1");
  ASSERT_TRUE(got && got->exists());
  EXPECT_EQ(got->data->at("total"), FieldValue(42));
  EXPECT_FALSE(got->metadata.hasPendingWrites);
}

TEST(FirestoreStorage, WritesLeftPendingAreAcknowledgedAtTheNextStart) {
  test::TempDir dir;
  const std::string path = dir.file("firestore.sqlite");
  {
    auto db = LocalFirestore::open(path);
    db->setNetworkEnabled(false);
    // The helper would time out here, because an offline write does not complete. Leaving the
    // block releases this handle before the file is opened again.
    db->setData("drafts/d1", {{"t", "x"}}, nullptr);
  }
  auto db = LocalFirestore::open(path);
  auto got = get(*db, "drafts/d1");
  ASSERT_TRUE(got && got->exists());
  // The second database is never told to go online: opening it is enough to settle the write left
  // pending by the first.
  EXPECT_FALSE(got->metadata.hasPendingWrites);
}

}  // namespace
}  // namespace lumora::firebase
