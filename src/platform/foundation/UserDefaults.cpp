/*
 * Holds preferences in memory as one dictionary, read in the constructor and written out whole
 * after a change. The typed getters fetch a copy through objectForKey and convert it after the
 * lock is released. Changes go through setObject, and retries through synchronize, to writeLocked,
 * which must be called with mutex_ held. dirty_ marks changes that have not reached the disk, and
 * corruptOnDisk_ puts off moving a malformed file until the first write.
 */
#include "platform/foundation/UserDefaults.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace lumora {

namespace {
// Guards only the gStandard pointer; each store protects its values with its own mutex.
std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;
}  // namespace

UserDefaults::UserDefaults(std::string plistPath) : path_(std::move(plistPath)) {
  auto bytes = readFile(path_);
  if (!bytes) return;
  auto parsed = parsePropertyList(*bytes);
  // The root must be a dictionary; a well-formed list with an array at its root also counts as
  // malformed. values_ then stays the empty object it was initialized to.
  if (!parsed || !parsed->is_object()) {
    logf("Preferences file {} is malformed; starting with no stored values.", path_);
    corruptOnDisk_ = true;
    return;
  }
  values_ = std::move(*parsed);
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(gStandardMutex);
  // The caller shares ownership, so its store outlives a later setStandard. Null until a store is
  // set.
  return gStandard;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(defaults);
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Value() : *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.is_string()) return v.get<std::string>();
  // Numbers are turned into text; booleans, byte buffers, arrays and dictionaries give nothing.
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("{}", v.get<double>());
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.is_boolean()) return v.get<bool>();
  // Compared as a double, so 0.5 counts as true instead of being cut to 0.
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Other strings count by their leading integer: "1" and "12abc" are true, "no" and "True" are
    // false.
    return s == "YES" || s == "yes" || s == "true" || s == "TRUE" || (std::atoi(s.c_str()) != 0);
  }
  return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    // Whole part, held to the integer's range (the file may hold any real).
    const double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // Casting a double outside the range is undefined, hence the bounds. 2^63 is one above the
    // largest integer, so it is excluded with >=; -2^63 is itself the smallest integer and passes.
    // Within range 2.9 gives 2 and -2.9 gives -2.
    if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    if (d < -0x1p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (v.is_number()) return v.get<std::int64_t>();
  // Reads the leading digits: "12 px" gives 12 and "abc" gives 0.
  if (v.is_string()) return std::atoll(v.get_ref<const std::string&>().c_str());
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::atof(v.get_ref<const std::string&>().c_str());
  return 0;
}

// A null value removes the key. The change stays in memory even when the write fails: getters see
// it, false is returned, and synchronize() can try again.
bool UserDefaults::setObject(const std::string& key, Value value) {
  if (!value.is_null()) {
    // A value the file cannot hold is refused here; kept, it would stop every later write.
    Value probe = Value::object();
    // Wrapped in a dictionary to match the root that writeLocked writes, and copied because
    // `value` is moved into the store later.
    probe[key] = value;
    if (!propertyListXml(probe)) {
      logf("Preferences cannot hold the value for key '{}'; it was not set.", key);
      return false;
    }
  }
  std::vector<std::string> messages;
  bool written;
  {
    std::lock_guard lock(mutex_);
    if (value.is_null()) values_.erase(key);
    else values_[key] = std::move(value);
    dirty_ = true;
    written = writeLocked(messages);
  }
  for (const auto& m : messages) logLine(m);
  return written;
}

bool UserDefaults::removeObjectForKey(const std::string& key) { return setObject(key, nullptr); }

bool UserDefaults::synchronize() {
  std::vector<std::string> messages;
  bool written;
  {
    std::lock_guard lock(mutex_);
    // With nothing pending this succeeds without touching the disk.
    written = !dirty_ || writeLocked(messages);
  }
  for (const auto& m : messages) logLine(m);
  return written;
}

// Log lines are handed back to be written once the lock is released.
bool UserDefaults::writeLocked(std::vector<std::string>& messages) {
  auto xml = propertyListXml(values_);
  if (!xml) {
    messages.push_back(fmt::format("Preferences could not be written as a property list: {}", path_));
    return false;
  }
  std::error_code ec;
  // The error code keeps this from throwing; it is not examined, as the write below decides the
  // result.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (corruptOnDisk_) {
    // Keep what was there: a person may want to recover it.
    std::string aside = path_ + ".corrupt";
    // An earlier ".corrupt" file is replaced by the rename.
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
      messages.push_back(fmt::format("Moved the malformed preferences file aside to {}", aside));
    }
    corruptOnDisk_ = false;
  }
  if (!writeFileAtomically(path_, *xml, 0600)) {
    messages.push_back(fmt::format("Preferences could not be saved to {}", path_));
    return false;
  }
  // Reached only after a successful write; the failure returns above leave dirty_ set for the next
  // attempt.
  dirty_ = false;
  return true;
}

}  // namespace lumora
