/*
 * Runs the lumora program for tests, either to its end through the shell or in the background
 * under a RunningApp. Two threads drain the background program's pipes; the one for standard
 * output splits it into lines_ and wakes the waiting methods through changed_. mutex_ guards
 * lines_, err_ and outClosed_, but reaped_ and exitStatus_ are used without it, so waiting for the
 * exit, stopping and destroying belong on one thread. In the fixture, createApp comes before start
 * and sim, which use the path and id it stores.
 */
#include "support/RunningApp.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "bridge/LMRWebViewEngineRegistry.h"

namespace fs = std::filesystem;

namespace lumora::test {

std::string lumoraProgram() { return std::string(LUMORA_BINARY_DIR) + "/src/lumora"; }

CommandOutcome runLumora(const std::string& runtimeDir, const std::string& arguments) {
  // `arguments` reaches the shell as it is, so callers quote their own words. A command that hangs
  // is ended by timeout after 60 seconds, with status 124.
  return runCommand("XDG_RUNTIME_DIR=" + shellQuoted(runtimeDir) + " timeout 60 " + shellQuoted(lumoraProgram()) +
                    " " + arguments + " 2>&1");
}

RunningApp::RunningApp(std::vector<std::string> args, const std::string& runtimeDir) {
  std::vector<char*> argv;
  // The pointers refer to the strings inside `args`, which must stay unchanged until the spawn
  // call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // g_environ_setenv may reallocate the list it is given, so the list it returns is the one to
  // free.
  gchar** env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", runtimeDir.c_str(), TRUE);
  int outFd = -1, errFd = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid calls below; without it GLib would
  // reap the child itself and the exit status would be lost.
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

RunningApp::~RunningApp() {
  if (!started_) return;
  if (!reaped_) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  g_spawn_close_pid(pid_);
  // A reader returns once its pipe reaches end of file, so the joins come after the program was
  // stopped; joining first could block on a program that is still running.
  outReader_.join();
  errReader_.join();
}

int RunningApp::waitForLine(const std::string& line, std::size_t from, std::chrono::milliseconds limit) {
  return waitForMatch([&](const std::string& l) { return l == line; }, from, limit);
}

// `match` runs with mutex_ held, so it must not call line(), lines() or transcript(), which lock
// it too. Lines already stored are looked at before the first wait, and the lines are searched
// before outClosed_ is tested, so a match in the last output is still found.
int RunningApp::waitForMatch(const std::function<bool(const std::string&)>& match, std::size_t from,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  int found = -1;
  changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return outClosed_;
  });
  return found;
}

int RunningApp::waitForExit(std::chrono::milliseconds limit) {
  if (!started_) return -1;
  if (!reaped_) {
    // The program closes its output when it ends; then it is reaped at once.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return outClosed_; });
    // The process stays unreaped when the deadline passes, so a later call can wait again.
    if (!outClosed_) return -1;
    // The lock is released before waitpid blocks, so the reader of standard error can still store
    // its output.
    lock.unlock();
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  return exitStatus_;
}

void RunningApp::stop(int signal) {
  // Once a process is reaped its pid may be given to another one, so a signal must not be sent
  // after that.
  if (!started_ || reaped_) return;
  kill(pid_, signal);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) {
    reaped_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

int RunningApp::waitForPrefix(const std::string& prefix, std::size_t from, std::chrono::milliseconds limit) {
  // With position 0, rfind can match only at the start of the line, so the rest is not searched.
  return waitForMatch([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, from, limit);
}

std::string RunningApp::line(int index) {
  std::lock_guard lock(mutex_);
  // An index of -1 from a failed wait turns into a huge size, and at() throws std::out_of_range.
  return lines_.at(static_cast<std::size_t>(index));
}

std::vector<std::string> RunningApp::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string RunningApp::transcript() {
  std::lock_guard lock(mutex_);
  std::string text = "standard output:\n";
  for (const auto& l : lines_) text += l + "\n";
  return text + "standard error:\n" + err_;
}

void RunningApp::read(int fd, bool isOut) {
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    std::lock_guard lock(mutex_);
    // Standard error wakes nobody, as no wait depends on it.
    if (!isOut) {
      err_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // A chunk can end in the middle of a line: from "ab\ncd", "ab" is stored and "cd" stays in
    // `pending` until the next chunk completes it.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  if (isOut) {
    std::lock_guard lock(mutex_);
    // A last line without a newline counts too. It is stored under the same lock that sets
    // outClosed_, so a waiter never sees the output closed with that line absent.
    if (!pending.empty()) lines_.push_back(pending);
    outClosed_ = true;
    changed_.notify_all();
  }
}

void LumoraAppTest::SetUp() {
  if (!fs::exists(lumoraProgram())) GTEST_SKIP() << "the lumora program is not built";
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  fs::create_directories(runtime());
  // The XDG rules ask for a runtime folder that its owner alone can use, which is mode 0700.
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

void LumoraAppTest::createApp(const std::string& name, const std::string& id, const std::string& pageScript) {
  app_ = dir.file(name);
  appId_ = id;
  CommandOutcome created = runLumora(runtime(), "create " + shellQuoted(app_) + " --id " + shellQuoted(id) +
                                                    " --name " + shellQuoted(name));
  // A failed ASSERT returns from createApp only; the calling test goes on unless it checks for the
  // failure.
  ASSERT_EQ(created.status, 0) << created.out;
  std::string page = dir.read(name + "/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  // 6 is the length of "<body>", so the script runs before the page's own body content. The tag
  // must be written without attributes to be found.
  page.insert(body + 6, pageScript);
  dir.write(name + "/www/index.html", page);
}

std::unique_ptr<RunningApp> LumoraAppTest::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> args{lumoraProgram(), "run", app_, "--data-dir", dir.file("data")};
  args.insert(args.end(), arguments.begin(), arguments.end());
  auto running = std::make_unique<RunningApp>(std::move(args), runtime());
  EXPECT_TRUE(running->started()) << running->startError();
  return running;
}

CommandOutcome LumoraAppTest::sim(const std::string& arguments) {
  return runLumora(runtime(), "sim --app " + shellQuoted(appId_) + " " + arguments);
}

int LumoraAppTest::step(RunningApp& running, const std::string& command, const std::string& line, int after) {
  CommandOutcome sent = sim(command);
  EXPECT_EQ(sent.status, 0) << command << ": " << sent.out;
  int at = running.waitForLine(line, static_cast<std::size_t>(after + 1));
  EXPECT_GT(at, after) << command << " -> " << line << "\n" << running.transcript();
  return at;
}

}  // namespace lumora::test
