/*
 * Times named traces and appends each one, when it is stopped, as a JSON line to a file. The
 * client checks a trace's name and hands out an object that points weakly back to it; that object
 * gathers counters and attributes under its own mutex until stop builds the line and passes it to
 * record. The client's mutex guards the collection switch and the append, so one client's writes
 * do not overlap. The switch is consulted at stop, not at start.
 */
#include "platform/firebase/Performance.h"

#include <cctype>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

class LocalTrace : public Trace {
 public:
  LocalTrace(std::string name, std::weak_ptr<LocalPerformance> owner)
      : name_(std::move(name)),
        owner_(std::move(owner)),
        startWall_(nowMillis()),
        start_(std::chrono::steady_clock::now()) {}

  const std::string& name() const override { return name_; }

  void incrementMetric(const std::string& counter, std::int64_t by) override {
    std::lock_guard lock(mutex_);
    if (!stopped_) counters_[counter] += by;
  }

  std::int64_t valueForMetric(const std::string& counter) const override {
    std::lock_guard lock(mutex_);
    auto it = counters_.find(counter);
    // Looking up with find keeps a read from creating the counter, which would then show up in the
    // written line.
    return it == counters_.end() ? 0 : it->second;
  }

  void setValue(const std::string& value, const std::string& attribute) override {
    std::lock_guard lock(mutex_);
    if (!stopped_) attributes_[attribute] = value;
  }

  void stop() override {
    Value line;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      // The steady clock measures the length, so a change of the wall clock cannot distort it. The
      // end is derived: a start of 1000 ms and 2500 microseconds give 1002, as the division drops
      // the fraction.
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
      line = {{"name", name_},
              {"start", startWall_},
              {"end", startWall_ + micros / 1000},
              {"durationMicros", micros},
              {"counters", Value::object()},
              {"attributes", Value::object()}};
      for (const auto& [counter, value] : counters_) line["counters"][counter] = value;
      for (const auto& [attribute, value] : attributes_) line["attributes"][attribute] = value;
    }
    // The trace's lock is released by now, so the file is written without holding it. If the
    // client is gone, the line is dropped.
    if (auto owner = owner_.lock()) owner->record(line);
  }

 private:
  std::string name_;
  std::weak_ptr<LocalPerformance> owner_;
  std::int64_t startWall_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::map<std::string, std::int64_t> counters_;
  std::map<std::string, std::string> attributes_;
};

}  // namespace

std::shared_ptr<Performance> Performance::performance() {
  std::lock_guard lock(SharedSlot<Performance>::mutex());
  auto& slot = SharedSlot<Performance>::instance();
  if (!slot) {
    const std::string folder = firebaseFolder();
    auto defaults = UserDefaults::standard();
    bool enabled = true;
    // Asking for the object first tells an unset key, which leaves collection on, from a stored
    // false.
    if (defaults && !defaults->objectForKey("FIREBASE_PERFORMANCE_COLLECTION_ENABLED").is_null()) {
      enabled = defaults->boolForKey("FIREBASE_PERFORMANCE_COLLECTION_ENABLED");
    }
    slot = std::make_shared<LocalPerformance>(folder.empty() ? std::string() : folder + "/traces.jsonl", enabled);
  }
  return slot;
}

void Performance::setPerformance(std::shared_ptr<Performance> performance) {
  std::lock_guard lock(SharedSlot<Performance>::mutex());
  SharedSlot<Performance>::instance() = std::move(performance);
}

LocalPerformance::LocalPerformance(std::string tracesFile, bool collectionEnabled)
    : tracesFile_(std::move(tracesFile)), collectionEnabled_(collectionEnabled) {}

std::string LocalPerformance::tracesFileIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/traces.jsonl";
}

void LocalPerformance::setDataCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collectionEnabled_ = enabled;
}

bool LocalPerformance::isDataCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  return collectionEnabled_;
}

std::shared_ptr<Trace> LocalPerformance::startTraceWithName(const std::string& name) {
  // The empty test must come first, since name[0], front and back need at least one character.
  if (name.empty() || name.size() > kMaxTraceNameLength || name[0] == '_' ||
      std::isspace(static_cast<unsigned char>(name.front())) || std::isspace(static_cast<unsigned char>(name.back()))) {
    logf("Firebase Performance: trace name \"{}\" refused", name);
    return nullptr;
  }
  // The weak pointer lets a running trace outlive its client without keeping it alive.
  return std::make_shared<LocalTrace>(name, weak_from_this());
}

void LocalPerformance::record(const Value& line) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  auto text = toJson(line);
  if (!text || !appendLine(tracesFile_, *text)) logf("Firebase Performance: cannot write {}", tracesFile_);
}

}  // namespace lumora::firebase
