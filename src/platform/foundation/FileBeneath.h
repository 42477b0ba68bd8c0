// Opening files beneath a folder: every step of a path, symbolic links included,
// is resolved inside the folder, so that neither ".." nor a link (absolute, or
// relative but climbing out) reaches anything outside it. This is what keeps a
// served or sandboxed folder closed whatever links someone placed inside it.
//
// The kernel does it in one step (openat2 with RESOLVE_BENEATH, Linux 5.6 and
// later). Where openat2 is missing, or refuses a path that leaves the folder on its
// way (an absolute link to a file inside, say), the path is opened as a mere path
// descriptor and the path the kernel reports for it (/proc/self/fd) must lie inside
// the folder before the item is opened through it. A creating open names one
// component of a folder reached that way and never follows a link.
//
// Failures carry the system's error number; EXDEV means the path would leave the
// folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "platform/foundation/Expected.h"

namespace lumora {

// A file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `folder` itself as the anchor of openBeneath (a path descriptor of a folder;
// links in `folder`'s own path are followed: it is the trusted part).
Expected<UniqueFd> openFolder(const std::string& folder);

// Opens `relative` beneath the folder open at `folderFd` with the open(2) `flags`
// and `mode`. "" and "." name the folder itself; a leading "/" is ignored. With
// O_CREAT, `relative` must be one component and the last step is not followed when
// it is a link (ELOOP). A path that would leave the folder fails with EXDEV.
Expected<UniqueFd> openBeneath(int folderFd, const std::string& relative, int flags, mode_t mode = 0);

// "/proc/self/fd/N": a path that names what `fd` has open, for calls that take a
// path; joined with a name, the item of that name in the folder `fd` has open.
std::string descriptorPath(int fd);

// Tests only: behave as if the kernel had no openat2.
void useOpenBeneathFallbackForTesting(bool fallback);

}  // namespace lumora
