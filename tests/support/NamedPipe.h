// A named pipe for tests of code that must not block on one. Opening a pipe for
// reading waits for a writer; code under test that does so would hang the test, so
// runsWithoutBlocking watches: when the pipe is still held open for reading after
// a while, it opens the pipe for writing, which lets the stuck open return, and
// reports that it had to.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace lumora::test {

class NamedPipe {
 public:
  // Makes the pipe at `path` (which must not exist yet).
  explicit NamedPipe(std::string path);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::string& path() const { return path_; }

  // Runs `body` on this thread. False when `body` blocked on the pipe and had to
  // be released after `patience`.
  bool runsWithoutBlocking(const std::function<void()>& body,
                           std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

 private:
  std::string path_;
};

}  // namespace lumora::test
