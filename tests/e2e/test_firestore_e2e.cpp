// Documents from a real page: a created app runs under `lumora run`, its page adds,
// queries and listens through FirebasePlugin, `lumora sim firestore set` writes as
// another client and the page's listener hears it, the page removes its listener;
// and a write answered as saved is still there after the app is killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>

#include "platform/firebase/FirestoreLocal.h"
#include "support/RunningApp.h"

namespace {

using lumora::test::CommandOutcome;
using lumora::test::RunningApp;

// Adds Ann, sets Bob, queries the adults, then listens to them; after hearing Carl
// (written from outside) it removes its listener twice. A second listener on "marks"
// tells the test when everything written before a mark has been delivered.
const char* const kFirestorePage = R"(<script>
document.addEventListener('deviceready', function () {
  var F = FirebasePlugin;
  var fail = function (e) { console.log('fail:' + e); };
  var adults = [['where', 'age', '>=', '18', 'integer']];
  var removeTwice = function () {
    F.removeFirestoreListener(function () {
      console.log('removed:OK');
      F.removeFirestoreListener(fail, function (e) { console.log('removed again:' + e); }, window.listenerId);
    }, fail, window.listenerId);
  };
  F.listenToFirestoreCollection(function (event) {
    if (event.documents) Object.keys(event.documents).forEach(function (id) { console.log('mark:' + id); });
  }, fail, 'marks');
  F.addDocumentToFirestoreCollection({name: 'Ann', age: 30}, 'people', true, function (id) {
    console.log('added:' + id.length);
    F.setDocumentInFirestoreCollection('bob', {name: 'Bob', age: 17}, 'people', false, function () {
      F.fetchFirestoreCollection('people', adults, function (docs) {
        var names = Object.keys(docs).map(function (k) { return docs[k].name; });
        console.log('query:' + names.join(',') + ':' + typeof docs[Object.keys(docs)[0]].created.seconds);
        F.listenToFirestoreCollection(function (event) {
          if (event.eventType === 'id') { window.listenerId = event.id; console.log('listening'); return; }
          if (!event.documents) return;
          Object.keys(event.documents).forEach(function (id) {
            var d = event.documents[id];
            console.log('change:' + d.snapshot.name + ':' + d.type + ':' + d.source);
            if (d.snapshot.name === 'Carl') removeTwice();
          });
        }, fail, 'people', adults);
      }, fail);
    }, fail);
  }, fail);
});
</script>)";

const char* const kSavingPage = R"(<script>
document.addEventListener('deviceready', function () {
  FirebasePlugin.addDocumentToFirestoreCollection({item: 'tea', n: 42}, 'orders', false, function (id) {
    console.log('saved:' + id);
  }, function (e) { console.log('fail:' + e); });
});
</script>)";

class FirestoreE2E : public lumora::test::LumoraAppTest {};

TEST_F(FirestoreE2E, ThePageStoresQueriesAndHearsChangesFromElsewhere) {
  createApp("Docs", "org.lumora.e2e.firestore", kFirestorePage);
  auto started = start({"--quit-after", "60"});
  RunningApp& running = *started;
  ASSERT_TRUE(running.started());
  ASSERT_GE(running.waitForPrefix("[log] listening"), 0) << running.transcript();
  EXPECT_GE(running.waitForPrefix("[log] added:20"), 0) << running.transcript();
  EXPECT_GE(running.waitForPrefix("[log] query:Ann:number"), 0) << running.transcript();
  ASSERT_GE(running.waitForPrefix("[log] change:Ann:new:remote"), 0) << running.transcript();

  CommandOutcome set = sim(R"(firestore set people/carl '{"name":"Carl","age":40}')");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_GE(running.waitForPrefix("[log] change:Carl:new:remote"), 0) << running.transcript();
  EXPECT_GE(running.waitForPrefix("[log] removed:OK"), 0) << running.transcript();
  EXPECT_GE(running.waitForPrefix("[log] removed again:Listener ID not found"), 0) << running.transcript();

  // After the removal a later change is not heard: the mark written after it is.
  ASSERT_EQ(sim(R"(firestore set people/dora '{"name":"Dora","age":50}')").status, 0);
  ASSERT_EQ(sim(R"(firestore set marks/m1 '{}')").status, 0);
  ASSERT_GE(running.waitForPrefix("[log] mark:m1"), 0) << running.transcript();
  for (const auto& line : running.lines()) {
    EXPECT_EQ(line.find("Dora"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("[log] fail:", 0), std::string::npos) << line;
  }
  CommandOutcome stored = sim("firestore get people/bob");
  ASSERT_EQ(stored.status, 0) << stored.out;
  EXPECT_EQ(lumora::parseJson(stored.out).value_or(nullptr), (lumora::Value{{"name", "Bob"}, {"age", 17}}));
}

TEST_F(FirestoreE2E, AWriteAnsweredAsSavedSurvivesSigkill) {
  createApp("Docs", "org.lumora.e2e.firestore", kSavingPage);
  auto started = start({"--quit-after", "60"});
  RunningApp& running = *started;
  ASSERT_TRUE(running.started());
  const int at = running.waitForPrefix("[log] saved:");
  ASSERT_GE(at, 0) << running.transcript();
  running.stop(SIGKILL);
  const std::string id = running.line(at).substr(std::string("[log] saved:").size());

  auto db = lumora::firebase::LocalFirestore::open(
      lumora::firebase::LocalFirestore::databaseFileIn(dir.file("data")));
  ASSERT_TRUE(db);
  std::promise<std::optional<lumora::firebase::DocumentSnapshot>> got;
  db->getDocument("orders/" + id, [&](auto snapshot, auto) { got.set_value(snapshot); });
  auto snapshot = got.get_future().get();
  ASSERT_TRUE(snapshot && snapshot->exists()) << id;
  EXPECT_EQ(snapshot->data->at("n"), lumora::firebase::FieldValue(42));
}

}  // namespace
