// The bytes of a file, read whole into memory or mapped.
//
// Only regular files are read. The file is opened without blocking and its type
// is checked on the open descriptor before anything is read, so a named pipe, a
// device, a socket or a folder (also one swapped in after a check by path) is
// refused at once instead of blocking the caller or reading endlessly.
//
// Failures carry the system's error number: ENOENT, EACCES... from opening, EISDIR
// for a folder, ENODEV for anything else that is no regular file, EINVAL for a
// file that cannot be mapped (such as an empty one).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/foundation/Expected.h"

namespace lumora {

// Opens `path` for reading the same way: without blocking, kept only when it is a
// regular file. The caller owns the descriptor (in blocking mode again) and closes it.
Expected<int> openRegularFile(const std::string& path);
// The same for `relative` beneath the folder open at `folderFd` (see FileBeneath.h):
// nothing outside the folder is opened, whatever links the path holds.
Expected<int> openRegularFileBeneath(int folderFd, const std::string& relative);

class FileData {
 public:
  // The whole file, read into memory. A file that grows while it is read is read
  // to its end.
  static Expected<FileData> read(const std::string& path);
  // The file mapped into memory, read-only.
  static Expected<FileData> map(const std::string& path);
  // Mapped when `preferMapped` and the file can be mapped, otherwise read.
  static Expected<FileData> load(const std::string& path, bool preferMapped);
  // load() of `relative` beneath the folder open at `folderFd` (see FileBeneath.h).
  static Expected<FileData> loadBeneath(int folderFd, const std::string& relative, bool preferMapped);

  FileData(FileData&& other) noexcept;
  FileData& operator=(FileData&& other) noexcept;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
  ~FileData();

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool isMapped() const { return mapped_; }

 private:
  FileData() = default;
  void release();
  // From a regular file open at `fd` (the caller keeps it) of `knownSize` bytes.
  static Expected<FileData> readOpen(int fd, off_t knownSize, const std::string& path);
  static Expected<FileData> mapOpen(int fd, off_t knownSize, const std::string& path);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::unique_ptr<char[]> buffer_;  // when read
};

}  // namespace lumora
