// The user defaults store: typed values kept in a property-list file in the app
// container's Library/Preferences. Every write replaces the file atomically.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora {

class UserDefaults {
 public:
  // Reads `plistPath` when it exists. A malformed file is logged and left on disk
  // untouched until the first write, which first moves it aside to "<path>.corrupt".
  explicit UserDefaults(std::string plistPath);

  // The store of the running app; set once by the app entry (or a test).
  static std::shared_ptr<UserDefaults> standard();
  static void setStandard(std::shared_ptr<UserDefaults> defaults);

  Value objectForKey(const std::string& key) const;  // null when absent
  std::optional<std::string> stringForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;          // false when absent
  std::int64_t integerForKey(const std::string& key) const;  // 0 when absent
  double doubleForKey(const std::string& key) const;         // 0 when absent

  // Each returns whether the value reached the disk.
  bool setObject(const std::string& key, Value value);
  bool setString(const std::string& key, const std::string& value) { return setObject(key, value); }
  bool setBool(const std::string& key, bool value) { return setObject(key, value); }
  bool setInteger(const std::string& key, std::int64_t value) { return setObject(key, value); }
  bool setDouble(const std::string& key, double value) { return setObject(key, value); }
  bool removeObjectForKey(const std::string& key);

  // Writes what is not on disk yet; true when the file holds every value.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  bool writeLocked(std::vector<std::string>& messages);
  std::string path_;
  mutable std::mutex mutex_;
  Value values_ = Value::object();
  bool dirty_ = false;
  bool corruptOnDisk_ = false;
};

}  // namespace lumora
