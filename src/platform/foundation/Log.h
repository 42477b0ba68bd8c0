// The one function the whole system logs through. Lines go to standard error;
// tests capture them with LogCapture and assert them exactly.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lumora {

// Writes one log line (no trailing newline needed).
void logLine(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// While alive, every log line is recorded here instead of going to standard error
// (set `passThrough` to also print them). Captures nest; the innermost one records.
class LogCapture {
 public:
  explicit LogCapture(bool passThrough = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;          // an exact line
  bool containsSubstring(std::string_view part) const;
  std::size_t count(std::string_view line) const;
  void clear();

 private:
  friend void logLine(std::string_view line);
  void record(std::string_view line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool passThrough_;
  LogCapture* previous_;
};

// Where lines go when no capture is active (standard error by default). The
// command line points it elsewhere; nullptr restores the default.
void setLogSink(std::function<void(std::string_view)> sink);

}  // namespace lumora
