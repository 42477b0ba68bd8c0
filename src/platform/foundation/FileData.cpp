/*
 * Gets the contents of regular files, either read into a heap buffer or mapped read-only, and can
 * also hand out a checked descriptor. The functions that take a path go through openRegular, which
 * opens it, checks the type and notes the size; an Opener decides whether the name is opened
 * plainly or beneath a folder descriptor. readOpen and mapOpen then only borrow the descriptor,
 * which the caller's RegularFile closes on return. Failures carry an errno code and a message that
 * starts with the path.
 */
#include "platform/foundation/FileData.h"

#include "platform/foundation/FileBeneath.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

Failure failure(int code, const std::string& path, const char* what = nullptr) {
  return Failure{code, path + ": " + (what ? what : std::strerror(code))};
}

// An open descriptor of a regular file, closed on scope exit.
struct RegularFile {
  int fd = -1;
  off_t size = 0;
  ~RegularFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the descriptor `opener` gives (opened for reading without blocking: a pipe
// without a writer would hold a plain open forever) and keeps it only when it is a
// regular file.
using Opener = std::function<int()>;

Expected<void> openRegular(const std::string& path, const Opener& opener, RegularFile& file) {
  // Stored before the checks, so that each early return below still closes the descriptor through
  // the destructor of `file`.
  file.fd = opener();
  if (file.fd < 0) return failure(errno, path);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failure(errno, path);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR, path);
  if (!S_ISREG(info.st_mode)) return failure(ENODEV, path, "not a regular file");
  // Reads of a regular file do not block; the flag is cleared all the same.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  file.size = info.st_size;
  return {};
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

Expected<void> openRegular(const std::string& path, RegularFile& file) {
  return openRegular(
      path,
      [&] {
        int fd;
        do fd = ::open(path.c_str(), kReadFlags);
        while (fd < 0 && errno == EINTR);
        return fd;
      },
      file);
}

Opener beneath(int folderFd, const std::string& relative) {
  return [folderFd, relative] {
    auto opened = openBeneath(folderFd, relative, kReadFlags);
    if (!opened) {
      // openRegular expects what open(2) gives, -1 with the reason in errno, so the code is put
      // back there and the message is built again from it.
      errno = opened.error().code;
      return -1;
    }
    return opened->release();
  };
}

}  // namespace

Expected<int> openRegularFile(const std::string& path) {
  RegularFile file;
  if (auto opened = openRegular(path, file); !opened) return opened.error();
  // Leaving -1 behind keeps the destructor from closing the descriptor, which now belongs to the
  // caller.
  return std::exchange(file.fd, -1);
}

Expected<int> openRegularFileBeneath(int folderFd, const std::string& relative) {
  RegularFile file;
  if (auto opened = openRegular(relative, beneath(folderFd, relative), file); !opened) return opened.error();
  return std::exchange(file.fd, -1);
}

Expected<FileData> FileData::read(const std::string& path) {
  RegularFile file;
  if (auto opened = openRegular(path, file); !opened) return opened.error();
  return readOpen(file.fd, file.size, path);
}

Expected<FileData> FileData::readOpen(int fd, off_t knownSize, const std::string& path) {
  struct {
    int fd;
    off_t size;
  } file{fd, knownSize};
  // Straight into a buffer of the file's size (no zero-filling first); one byte
  // more tells the end apart from a file that grew.
  std::size_t capacity = static_cast<std::size_t>(file.size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t size = 0;
  for (;;) {
    // A read into no room returns 0 and would pass for the end of the file, so a full buffer grows
    // first. With a known size of 10 the buffer starts at 11: an unchanged file leaves one byte
    // free for the read that returns 0, while one that grew fills it and gets 22.
    if (size == capacity) {
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(bigger.get(), buffer.get(), size);
      buffer = std::move(bigger);
      capacity *= 2;
    }
    ssize_t n = ::read(file.fd, buffer.get() + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno, path);
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  FileData data;
  data.buffer_ = std::move(buffer);
  data.data_ = data.buffer_.get();
  data.size_ = size;
  return data;
}

Expected<FileData> FileData::map(const std::string& path) {
  RegularFile file;
  if (auto opened = openRegular(path, file); !opened) return opened.error();
  return mapOpen(file.fd, file.size, path);
}

Expected<FileData> FileData::mapOpen(int fd, off_t knownSize, const std::string& path) {
  struct {
    int fd;
    off_t size;
  } file{fd, knownSize};
  // mmap refuses a length of 0. Through load() an empty file still succeeds, because the read that
  // follows returns no bytes.
  if (file.size <= 0) return failure(EINVAL, path, "an empty file cannot be mapped");
  // The mapping stays valid after the descriptor is closed, so the caller need not keep it open.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(file.size), PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (address == MAP_FAILED) return failure(errno, path);
  FileData data;
  data.data_ = static_cast<const char*>(address);
  data.size_ = static_cast<std::size_t>(file.size);
  data.mapped_ = true;
  return data;
}

Expected<FileData> FileData::load(const std::string& path, bool preferMapped) {
  if (preferMapped) {
    // Whatever made the mapping fail is dropped; the path is opened again and the caller sees the
    // outcome of the read.
    if (auto mapped = map(path)) return mapped;
  }
  return read(path);
}

Expected<FileData> FileData::loadBeneath(int folderFd, const std::string& relative, bool preferMapped) {
  RegularFile file;
  if (auto opened = openRegular(relative, beneath(folderFd, relative), file); !opened) return opened.error();
  if (preferMapped) {
    if (auto mapped = mapOpen(file.fd, file.size, relative)) return mapped;
  }
  // Mapping does not move the file offset, so this reads the same open file from its start.
  return readOpen(file.fd, file.size, relative);
}

FileData::FileData(FileData&& other) noexcept { *this = std::move(other); }

FileData& FileData::operator=(FileData&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    // Moving the buffer keeps its address, so the data_ taken above still points into it.
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

FileData::~FileData() { release(); }

void FileData::release() {
  // Needs the old data_ and size_, so it comes before they are cleared; once cleared, a second
  // call does nothing.
  if (mapped_ && data_) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  buffer_.reset();
}

}  // namespace lumora
