/*
 * Makes a FIFO and detects code that gets stuck opening it. The body runs on the calling thread
 * while a watchdog thread waits for it to finish and, past the patience, frees it.
 */
#include "support/NamedPipe.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::test {

NamedPipe::NamedPipe(std::string path) : path_(std::move(path)) {
  // An existing path fails here, and as the destructor then never runs, that file is not unlinked.
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the named pipe " + path_);
}

NamedPipe::~NamedPipe() { ::unlink(path_.c_str()); }

bool NamedPipe::runsWithoutBlocking(const std::function<void()>& body, std::chrono::milliseconds patience) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> released{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, patience, [&] { return done; })) return;
    // Still running: while a reader holds the pipe, a writer's open succeeds and
    // lets a blocked open for reading return.
    while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      // Without a reader a non-blocking open for writing fails, so a body that is merely slow does
      // not count as blocked.
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released = true;
        ::close(fd);
      }
    }
  });
  body();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  return !released;
}

}  // namespace lumora::test
