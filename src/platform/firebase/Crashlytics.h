// The crash reporter: non-fatal errors and exception models (with script stack
// frames) stored as reports, log lines, custom keys and a user id that go with every
// report, and a handler for fatal signals that leaves a report and a marker, so the
// next launch knows that the previous one crashed.
//
// Crashlytics::crashlytics() is the shared reporter; the default is
// LocalCrashlytics, which keeps its files in the app container's
// "Library/Application Support/Firebase/Crashlytics":
//   reports/<kind>-<ms>-<n>.json   one report each:
//     {"type": "error"|"exception"|"crash", "time": ms, ...the kind's fields...,
//      "customKeys": {...}, "userId": "...", "logs": ["line", ...]}
//   crash-marker                   written by the signal handler, taken at the next start
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

struct StackFrame {
  std::string symbol;
  std::string file;
  std::int64_t line = 0;
};

struct ExceptionModel {
  std::string name;
  std::string reason;
  std::vector<StackFrame> stackTrace;
};

class Crashlytics {
 public:
  virtual ~Crashlytics() = default;

  static std::shared_ptr<Crashlytics> crashlytics();
  static void setCrashlytics(std::shared_ptr<Crashlytics> crashlytics);

  virtual void setCrashlyticsCollectionEnabled(bool enabled) = 0;
  virtual bool didCrashDuringPreviousExecution() const = 0;
  virtual void recordError(const std::string& domain, std::int64_t code, const Value& userInfo) = 0;
  virtual void recordExceptionModel(const ExceptionModel& model) = 0;
  virtual void log(const std::string& line) = 0;
  virtual void setCustomValue(const Value& value, const std::string& key) = 0;
  virtual void setUserID(const std::string& userId) = 0;
  // Installs the handler of fatal signals (once per process; later calls point it
  // at this reporter's files).
  virtual void installCrashHandler() = 0;
};

class LocalCrashlytics : public Crashlytics {
 public:
  // Log lines kept for the reports: the most recent ones up to this many bytes.
  static constexpr std::size_t kMaxLogBytes = 64 * 1024;

  // `folder`: where reports and the marker go. A marker found there now means the
  // previous run crashed; it is taken away.
  explicit LocalCrashlytics(std::string folder, bool collectionEnabled = true);
  static std::string folderIn(const std::string& containerRoot);

  void setCrashlyticsCollectionEnabled(bool enabled) override;
  bool didCrashDuringPreviousExecution() const override { return crashedBefore_; }
  void recordError(const std::string& domain, std::int64_t code, const Value& userInfo) override;
  void recordExceptionModel(const ExceptionModel& model) override;
  void log(const std::string& line) override;
  void setCustomValue(const Value& value, const std::string& key) override;
  void setUserID(const std::string& userId) override;
  void installCrashHandler() override;

  bool isCollectionEnabled() const;
  const std::string& folder() const { return folder_; }
  std::string reportsFolder() const { return folder_ + "/reports"; }
  std::string markerFile() const { return folder_ + "/crash-marker"; }
  // Every stored report, oldest first.
  std::vector<Value> reports() const;
  // The context every report carries (custom keys, user id, logs), as JSON.
  Value context() const;

 private:
  Value contextLocked() const;
  void writeReport(const char* kind, Value report);
  // Hands the signal handler the context as it is now.
  void publishContextLocked();

  std::string folder_;
  bool crashedBefore_ = false;
  mutable std::mutex mutex_;
  bool collectionEnabled_;
  Value customKeys_ = Value::object();
  std::optional<std::string> userId_;
  std::deque<std::string> logs_;
  std::size_t logBytes_ = 0;
  std::uint64_t reportCount_ = 0;
  bool handlerInstalled_ = false;
};

}  // namespace lumora::firebase
