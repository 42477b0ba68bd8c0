// Answers a scheme task with a file without touching the disk on the main thread:
// the file is opened on a worker, and its bytes reach the task in pieces of 1 MiB,
// read on a worker, with at most four pieces waiting for WebKit at a time. A file of
// any size costs a few megabytes of memory and never stalls the app; a task that
// WebKit stops takes no more pieces. Media (see `mapped`) is mapped whole instead and
// handed over in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Expected.h"
#include "platform/webkit/URLSchemeTask.h"

namespace lumora::webkit {

struct ServedFile {
  // Opens the file for reading, on a worker; regular files only. The descriptor is
  // the server's from then on. A failure is answered with respond(nothing).
  std::function<Expected<int>()> open;
  // Mapped whole where it can be (an empty file cannot), else read in pieces.
  bool mapped = false;
  // The response, on the main thread: for a file of `size` bytes, or for none.
  std::function<URLResponse(std::optional<std::uint64_t> size)> respond;
};

// Answers `task` with `file`: the response, the bytes, the end. Returns at once.
void serveFile(const std::shared_ptr<URLSchemeTask>& task, ServedFile file);

}  // namespace lumora::webkit
