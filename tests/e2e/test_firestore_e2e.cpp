// Documents from a real page: a created app runs under `lumora run`, its page adds,
// queries and listens through FirebasePlugin, `lumora sim firestore set` writes as
// another client and the page's listener hears it, the page removes its listener;
// and a write answered as saved is still there after the app is killed with SIGKILL.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/firebase/FirestoreLocal.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/src/lumora";
const char* const kAppId = "org.lumora.e2e.firestore";

using lumora::test::shellQuoted;
using Outcome = lumora::test::CommandOutcome;

Outcome runLumora(const std::string& runtimeDir, const std::string& arguments) {
  return lumora::test::runCommand("XDG_RUNTIME_DIR=" + shellQuoted(runtimeDir) + " timeout 60 " + shellQuoted(kLumora) +
                                  " " + arguments + " 2>&1");
}

// `lumora run` in the background, its standard output read line by line.
class RunningApp {
 public:
  RunningApp(std::vector<std::string> args, const std::string& runtimeDir) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", runtimeDir.c_str(), TRUE);
    int outFd = -1;
    GError* error = nullptr;
    started_ = g_spawn_async_with_pipes(nullptr, argv.data(), env,
                                        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                        nullptr, nullptr, &pid_, nullptr, &outFd, nullptr, &error);
    g_strfreev(env);
    if (!started_) {
      g_clear_error(&error);
      return;
    }
    reader_ = std::thread([this, outFd] { read(outFd); });
  }
  ~RunningApp() { stop(SIGTERM); }

  // Ends the program with `signal` and waits for it.
  void stop(int signal) {
    if (!started_) return;
    started_ = false;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    reader_.join();
  }

  bool started() const { return started_; }

  // The first line at or after `from` that starts with `prefix`; its index, or -1 when
  // none came in time.
  int waitForLine(const std::string& prefix, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].rfind(prefix, 0) == 0) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::string line(int index) {
    std::lock_guard lock(mutex_);
    return lines_.at(static_cast<std::size_t>(index));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string transcript() {
    std::string text;
    for (const auto& l : lines()) text += l + "\n";
    return text;
  }

 private:
  void read(int fd) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool started_ = false;
  GPid pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// Adds Ann, sets Bob, queries the adults, then listens to them; after hearing Carl
// (written from outside) it removes its listener twice. A second listener on "marks"
// tells the test when everything written before a mark has been delivered.
const char* const kPage = R"(<script>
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

class FirestoreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kLumora)) GTEST_SKIP() << "the lumora program is not built";
    if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  }
  std::string runtime() const { return dir.file("run"); }
  Outcome sim(const std::string& arguments) {
    return runLumora(runtime(), "sim --app " + std::string(kAppId) + " " + arguments);
  }
  // Creates the app with `script` in its page.
  std::string createApp(const char* script) {
    const std::string app = dir.file("Docs");
    Outcome created = runLumora(runtime(), "create " + shellQuoted(app) + " --id " + kAppId + " --name Docs");
    EXPECT_EQ(created.status, 0) << created.out;
    std::string page = dir.read("Docs/www/index.html");
    auto body = page.find("<body>");
    EXPECT_NE(body, std::string::npos);
    page.insert(body + 6, script);
    dir.write("Docs/www/index.html", page);
    return app;
  }
  lumora::test::TempDir dir;
};

TEST_F(FirestoreE2E, ThePageStoresQueriesAndHearsChangesFromElsewhere) {
  const std::string app = createApp(kPage);
  RunningApp running({kLumora, "run", app, "--data-dir", dir.file("data"), "--quit-after", "60"}, runtime());
  ASSERT_TRUE(running.started());
  ASSERT_GE(running.waitForLine("[log] listening"), 0) << running.transcript();
  EXPECT_GE(running.waitForLine("[log] added:20"), 0) << running.transcript();
  EXPECT_GE(running.waitForLine("[log] query:Ann:number"), 0) << running.transcript();
  ASSERT_GE(running.waitForLine("[log] change:Ann:new:remote"), 0) << running.transcript();

  Outcome set = sim(R"(firestore set people/carl '{"name":"Carl","age":40}')");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_GE(running.waitForLine("[log] change:Carl:new:remote"), 0) << running.transcript();
  EXPECT_GE(running.waitForLine("[log] removed:OK"), 0) << running.transcript();
  EXPECT_GE(running.waitForLine("[log] removed again:Listener ID not found"), 0) << running.transcript();

  // After the removal a later change is not heard: the mark written after it is.
  ASSERT_EQ(sim(R"(firestore set people/dora '{"name":"Dora","age":50}')").status, 0);
  ASSERT_EQ(sim(R"(firestore set marks/m1 '{}')").status, 0);
  ASSERT_GE(running.waitForLine("[log] mark:m1"), 0) << running.transcript();
  for (const auto& line : running.lines()) {
    EXPECT_EQ(line.find("Dora"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("[log] fail:", 0), std::string::npos) << line;
  }
  Outcome stored = sim("firestore get people/bob");
  ASSERT_EQ(stored.status, 0) << stored.out;
  EXPECT_EQ(lumora::parseJson(stored.out).value_or(nullptr), (lumora::Value{{"name", "Bob"}, {"age", 17}}));
}

TEST_F(FirestoreE2E, AWriteAnsweredAsSavedSurvivesSigkill) {
  const std::string app = createApp(kSavingPage);
  RunningApp running({kLumora, "run", app, "--data-dir", dir.file("data"), "--quit-after", "60"}, runtime());
  ASSERT_TRUE(running.started());
  const int at = running.waitForLine("[log] saved:");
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
