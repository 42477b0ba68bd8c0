// The performance-tracing client: named traces with counters and attributes,
// written when stopped while collection is on.
//
// Performance::performance() is the shared client; the default is
// LocalPerformance, which writes each stopped trace as one JSON line in the app
// container:
//   {"name": N, "start": ms, "end": ms, "durationMicros": us, "counters": {...}, "attributes": {...}}
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

class Trace {
 public:
  virtual ~Trace() = default;
  virtual const std::string& name() const = 0;
  virtual void incrementMetric(const std::string& counter, std::int64_t by) = 0;
  virtual std::int64_t valueForMetric(const std::string& counter) const = 0;
  virtual void setValue(const std::string& value, const std::string& attribute) = 0;
  // Ends the trace; a second stop does nothing.
  virtual void stop() = 0;
};

class Performance {
 public:
  virtual ~Performance() = default;

  static std::shared_ptr<Performance> performance();
  static void setPerformance(std::shared_ptr<Performance> performance);

  virtual void setDataCollectionEnabled(bool enabled) = 0;
  virtual bool isDataCollectionEnabled() const = 0;
  // A running trace, or nullptr for a name the service refuses (empty, longer
  // than 100 characters, starting with "_" or with white space at either end).
  virtual std::shared_ptr<Trace> startTraceWithName(const std::string& name) = 0;
};

class LocalPerformance : public Performance, public std::enable_shared_from_this<LocalPerformance> {
 public:
  static constexpr std::size_t kMaxTraceNameLength = 100;

  // `tracesFile` receives the lines (empty: nothing is written).
  LocalPerformance(std::string tracesFile, bool collectionEnabled = true);
  static std::string tracesFileIn(const std::string& containerRoot);

  void setDataCollectionEnabled(bool enabled) override;
  bool isDataCollectionEnabled() const override;
  std::shared_ptr<Trace> startTraceWithName(const std::string& name) override;

  // Writes a stopped trace's line (the traces call it).
  void record(const Value& line);
  const std::string& tracesFile() const { return tracesFile_; }

 private:
  std::string tracesFile_;
  mutable std::mutex mutex_;
  bool collectionEnabled_;
};

}  // namespace lumora::firebase
