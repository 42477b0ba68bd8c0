// Marks files and folders as left out of device backups. The mark is the extended
// attribute "user.lumora.exclude-from-backup" (value "1"); a backup tool skips what
// carries it. File systems without user extended attributes keep no mark, and that
// counts as success: there is nothing the app can do about it.
#pragma once

#include <string>

inline constexpr const char* kLMRBackupExclusionAttribute = "user.lumora.exclude-from-backup";

// Sets (or clears) the mark of the item at `path`; false when the item is missing or
// the mark could not be written.
bool lmr_setExcludedFromBackup(const std::string& path, bool excluded);
// Whether the item at `path` carries the mark.
bool lmr_isExcludedFromBackup(const std::string& path);
