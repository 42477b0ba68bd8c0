// Tests of the real program: `lumora` commands run to their end, `lumora run` in the
// background with its output read line by line, and a fixture that creates an app
// with a script of the test's own in its start page and talks to it through `lumora sim`.
//
//   class PushE2E : public lumora::test::LumoraAppTest {};
//   TEST_F(PushE2E, ...) {
//     createApp("Push", "org.lumora.e2e.push", "<script>...console.log('ready')...</script>");
//     auto running = start({"--quit-after", "60"});
//     ASSERT_GE(running->waitForLine("[log] ready"), 0) << running->transcript();
//     ASSERT_EQ(sim("push '{...}'").status, 0);
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace lumora::test {

// The lumora program of this build.
std::string lumoraProgram();

// Runs one short command of the program to its end with `runtimeDir` as its runtime
// folder (where `lumora sim` finds the running app); standard error joins standard
// output so a failure shows its message.
CommandOutcome runLumora(const std::string& runtimeDir, const std::string& arguments);

// A program in the background: its standard output is read line by line on a thread,
// its standard error kept whole for the failure message. Stopped with SIGTERM when
// the object goes.
class RunningApp {
 public:
  RunningApp(std::vector<std::string> args, const std::string& runtimeDir);
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  const std::string& startError() const { return startError_; }

  // Waits until `line` has been printed at or after index `from`; returns its index,
  // or -1 once the deadline passes or the program has closed its output.
  int waitForLine(const std::string& line, std::size_t from = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until a line at or after `from` satisfies `match`; its index or -1.
  int waitForMatch(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until the program has ended; its exit status, or -1 when it did not exit
  // normally or the deadline passed.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends `signal` (SIGKILL: the program gets no chance to tidy up) and waits for the end.
  void stop(int signal);
  // The first line at or after `from` that starts with `prefix`; its index or -1.
  int waitForPrefix(const std::string& prefix, std::size_t from = 0,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Line `index` of the output.
  std::string line(int index);

  std::vector<std::string> lines();
  std::string transcript();

 private:
  void read(int fd, bool isOut);

  bool started_ = false;
  bool reaped_ = false;
  int exitStatus_ = -1;
  std::string startError_;
  pid_t pid_ = 0;
  std::thread outReader_, errReader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string err_;
  bool outClosed_ = false;
};

// A created app in a temporary folder, with its own runtime folder.
class LumoraAppTest : public ::testing::Test {
 protected:
  // Skips when the program or a web view engine is missing.
  void SetUp() override;

  // `lumora create NAME --id ID --name NAME`, then `pageScript` inserted at the start of
  // www/index.html's body. The app is app().
  void createApp(const std::string& name, const std::string& id, const std::string& pageScript);
  const std::string& app() const { return app_; }
  const std::string& appId() const { return appId_; }
  std::string runtime() const { return dir.file("run"); }

  // `lumora run APP --data-dir DATA` plus `arguments`.
  std::unique_ptr<RunningApp> start(const std::vector<std::string>& arguments);
  // `lumora sim --app ID arguments`.
  CommandOutcome sim(const std::string& arguments);
  // Sends a sim command and waits for `line` after index `after`; returns its index.
  int step(RunningApp& running, const std::string& command, const std::string& line, int after);

  TempDir dir;

 private:
  std::string app_;
  std::string appId_;
};

}  // namespace lumora::test
