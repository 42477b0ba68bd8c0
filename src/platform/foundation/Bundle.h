// An application bundle: a directory holding Info.plist, resources and
// `<language>.lproj/` folders of localised strings.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace lumora {

class Bundle {
 public:
  explicit Bundle(std::string path);

  // The bundle of the running app; set once by the app entry (or a test).
  static std::shared_ptr<Bundle> mainBundle();
  static void setMainBundle(std::shared_ptr<Bundle> bundle);

  const std::string& bundlePath() const { return path_; }
  // Info.plist as a dictionary; empty when it is missing or malformed (logged once).
  const Value& infoDictionary() const;
  // A value of Info.plist, or null.
  Value objectForInfoDictionaryKey(const std::string& key) const;
  std::string bundleIdentifier() const;

  // The absolute path of resource `name` (with `type` as extension when not empty)
  // in `subdirectory` of the bundle; nothing when there is no such file.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type = {},
                                             const std::string& subdirectory = {}) const;

  // The text for `key` from `<language>.lproj/<table>.strings` ("Localizable" when
  // `table` is empty), trying the preferred languages, then "Base" and "en". The
  // key itself when no table has it.
  std::string localizedString(const std::string& key, const std::string& table = {}) const;

  // The languages tried, most preferred first (from LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
  static std::vector<std::string> preferredLanguages();

 private:
  const std::map<std::string, std::string>* stringsTable(const std::string& language,
                                                         const std::string& table) const;
  std::string path_;
  mutable std::once_flag infoOnce_;
  mutable Value info_;
  mutable std::mutex stringsMutex_;
  mutable std::map<std::string, std::optional<std::map<std::string, std::string>>> strings_;
};

// Parses the text of a ".strings" file ("key" = "value"; with comments and
// escapes). Nothing comes back for malformed text.
std::optional<std::map<std::string, std::string>> parseStringsFile(std::string_view text);

}  // namespace lumora
