// Telephony through the real program: a created app runs under `lumora run`, the
// simulated device rings, answers and hangs up through `lumora sim`, and the page
// sees each call state, asks whether a call is up and places a call of its own.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/src/lumora";
const char* const kAppId = "org.lumora.e2e.telephony";

using lumora::test::shellQuoted;
using Outcome = lumora::test::CommandOutcome;

// Runs one short command of the program to its end; standard error joins standard
// output so a failure shows its message.
Outcome runLumora(const std::string& runtimeDir, const std::string& arguments) {
  return lumora::test::runCommand("XDG_RUNTIME_DIR=" + shellQuoted(runtimeDir) + " timeout 60 " + shellQuoted(kLumora) +
                                  " " + arguments + " 2>&1");
}

// `lumora run` in the background: its standard output is read line by line on a
// thread, its standard error kept whole for the failure message.
class RunningApp {
 public:
  RunningApp(std::vector<std::string> args, const std::string& runtimeDir) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", runtimeDir.c_str(), TRUE);
    int outFd = -1, errFd = -1;
    GError* error = nullptr;
    started_ = g_spawn_async_with_pipes(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                        nullptr, &outFd, &errFd, &error);
    g_strfreev(env);
    if (!started_) {
      startError_ = error ? error->message : "spawn failed";
      g_clear_error(&error);
      return;
    }
    outReader_ = std::thread([this, outFd] { read(outFd, true); });
    errReader_ = std::thread([this, errFd] { read(errFd, false); });
  }

  ~RunningApp() {
    if (started_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
      outReader_.join();
      errReader_.join();
    }
  }

  bool started() const { return started_; }
  const std::string& startError() const { return startError_; }

  // Waits until `line` has been printed at or after index `from`; returns its index
  // or -1 once the deadline passes or the program has closed its output.
  int waitForLine(const std::string& line, std::size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == line) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return outClosed_;
    });
    return found;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::string transcript() {
    std::lock_guard lock(mutex_);
    std::string text = "standard output:\n";
    for (const auto& l : lines_) text += l + "\n";
    return text + "standard error:\n" + err_;
  }

 private:
  void read(int fd, bool isOut) {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      if (!isOut) {
        err_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    close(fd);
    if (isOut) {
      std::lock_guard lock(mutex_);
      if (!pending.empty()) lines_.push_back(pending);
      outClosed_ = true;
      changed_.notify_all();
    }
  }

  bool started_ = false;
  std::string startError_;
  GPid pid_ = 0;
  std::thread outReader_, errReader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string err_;
  bool outClosed_ = false;
};

// Registers all four states; answers "is a call up" when the call connects and
// again when it ends, then places a call of its own.
const char* const kPage = R"(<script>
document.addEventListener('deviceready', function () {
  var fail = function (e) { console.log('fail:' + e); };
  var askInCall = function () {
    plugins.InAppUpdate.isInCall(function (v) { console.log('inCall:' + v); }, fail);
  };
  plugins.CallObserver.STATES.forEach(function (s) {
    plugins.CallObserver.on(s, function (state) {
      console.log('state:' + state);
      if (state === 'connected') askInCall();
      if (state === 'disconnected') {
        askInCall();
        plugins.CallNumber.callNumber(function () { console.log('called'); }, fail, '+81 3-1234-5678');
      }
    }, fail);
  });
  console.log('ready');
});
</script>)";

class TelephonyE2E : public ::testing::Test {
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
  lumora::test::TempDir dir;
};

TEST_F(TelephonyE2E, SimulatedCallReachesThePageAndThePageCallsANumber) {
  const std::string app = dir.file("Phone");
  Outcome created = runLumora(runtime(), "create " + shellQuoted(app) + " --id " + kAppId + " --name Phone");
  ASSERT_EQ(created.status, 0) << created.out;
  std::string page = dir.read("Phone/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body + 6, kPage);
  dir.write("Phone/www/index.html", page);

  RunningApp running({kLumora, "run", app, "--data-dir", dir.file("data"), "--quit-after", "20"}, runtime());
  ASSERT_TRUE(running.started()) << running.startError();
  int at = running.waitForLine("[log] ready");
  ASSERT_GE(at, 0) << running.transcript();

  // Each step waits for the page to see the state before the next one is sent.
  struct Step {
    const char* command;
    const char* line;
  };
  for (const Step& step : {Step{"call incoming --id c1", "[log] state:incoming"},
                           Step{"call connect --id c1", "[log] state:connected"},
                           Step{"call end --id c1", "[log] state:disconnected"}}) {
    Outcome sent = sim(step.command);
    ASSERT_EQ(sent.status, 0) << step.command << ": " << sent.out;
    int next = running.waitForLine(step.line, static_cast<std::size_t>(at) + 1);
    ASSERT_GT(next, at) << step.line << "\n" << running.transcript();
    at = next;
  }
  ASSERT_GE(running.waitForLine("[log] called"), 0) << running.transcript();

  // Exactly the three states, in order; a call up while connected, none after.
  std::vector<std::string> states, inCall;
  for (const auto& line : running.lines()) {
    if (line.rfind("[log] state:", 0) == 0) states.push_back(line);
    if (line.rfind("[log] inCall:", 0) == 0) inCall.push_back(line);
    EXPECT_EQ(line.rfind("[log] fail:", 0), std::string::npos) << line;
  }
  EXPECT_EQ(states, (std::vector<std::string>{"[log] state:incoming", "[log] state:connected",
                                              "[log] state:disconnected"}))
      << running.transcript();
  EXPECT_EQ(inCall, (std::vector<std::string>{"[log] inCall:true", "[log] inCall:false"})) << running.transcript();

  Outcome opened = sim("opened");
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_EQ(opened.out, "tel:+81%203-1234-5678\n");
}

}  // namespace
