// Named interval timers that write their length to the log, e.g. to time plugin
// start-up:
//
//   LMRTimer::start("TotalPluginStartup");
//   ...
//   LMRTimer::stop("totalpluginstartup");   // [LMRTimer][TotalPluginStartup] 12.345678ms
//
// Names are matched without case; the log shows the name as first given.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class LMRTimerItem {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LMRTimerItem(std::string name, Clock::time_point started = Clock::now())
      : name(std::move(name)), started(started) {}

  // Writes "[LMRTimer][<name>] <elapsed>ms" (milliseconds, six decimals).
  void log() const;

  std::string name;
  Clock::time_point started;
  Clock::time_point ended;
};

class LMRTimer {
 public:
  // The process-wide timer registry, made on first use.
  static std::shared_ptr<LMRTimer> sharedInstance();

  // Shorthands for the shared instance's add, remove and removeAll.
  static void start(const std::string& name);
  static void stop(const std::string& name);
  static void clearAll();

  // Starts a timer; logs "Timer called '<name>' already exists." and keeps the
  // running one when the name is taken.
  void add(const std::string& name);
  // Stops a timer and logs its length; logs "Timer called '<name>' does not
  // exist." when there is none.
  void remove(const std::string& name);
  // Forgets every timer without logging.
  void removeAll();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, LMRTimerItem> items_;  // by lower-cased name
};
