// Small helpers shared by the source files of LMRLocalFilesystem; not for use
// elsewhere.
#pragma once

#include <string>

#include "bridge/LMRPluginResult.h"

namespace lmr_local_fs {

LMRPluginResult::Ptr ioError(int code);

// What a path shows on the disk, following symbolic links.
struct DiskItem {
  bool exists = false;
  bool isDirectory = false;
};

DiskItem look(const std::string& path);
bool directoryHasContent(const std::string& path);
// `base` joined with `component`, repeated separators collapsed and no trailing one.
std::string appendPathComponent(const std::string& base, const std::string& component);

}  // namespace lmr_local_fs
