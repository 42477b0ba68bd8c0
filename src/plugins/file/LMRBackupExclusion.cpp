/*
 * Keeps the backup mark as an extended attribute, set, removed and read through the Linux xattr
 * calls, with errno telling tolerated failures apart.
 */
#include "plugins/file/LMRBackupExclusion.h"

#include <sys/xattr.h>

#include <cerrno>

bool lmr_setExcludedFromBackup(const std::string& path, bool excluded) {
  int rc = excluded ? setxattr(path.c_str(), kLMRBackupExclusionAttribute, "1", 1, 0)
                    : removexattr(path.c_str(), kLMRBackupExclusionAttribute);
  if (rc == 0) return true;
  if (errno == ENOTSUP) return true;             // no user attributes on this file system
  if (!excluded && errno == ENODATA) return true;  // was not marked
  return false;
}

bool lmr_isExcludedFromBackup(const std::string& path) {
  char value[4];
  // A value longer than the buffer makes getxattr fail, so just an exact "1" counts.
  ssize_t n = getxattr(path.c_str(), kLMRBackupExclusionAttribute, value, sizeof value);
  return n == 1 && value[0] == '1';
}
