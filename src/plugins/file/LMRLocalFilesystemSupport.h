// Small helpers shared by the file plugin's source files; not for use elsewhere.
#pragma once

#include <cstddef>
#include <string>

#include "bridge/LMRPluginResult.h"

namespace lmr_local_fs {

// An error result carrying one of the file error codes.
LMRPluginResult::Ptr ioError(int code);

// The bytes of one piece of a read: whole groups of three (what base64 takes at a time),
// small enough to stay in the processor's cache between the read and its consumer.
inline constexpr std::size_t kReadPiece = 3u << 18;  // 768 KiB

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
