/*
 * Opens a file on a worker, then either maps it whole and answers in one main-thread step, or
 * posts the response and lets a Pump read it piece by piece. Each piece travels to the task as the
 * owner of its own bytes, and its destruction is what allows the next read. The task is held
 * weakly and used only on the main thread, after a check that it is neither stopped nor done.
 */
#include "platform/webkit/ServedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/foundation/Dispatch.h"

namespace lumora::webkit {
namespace {

constexpr std::size_t kServedPiece = 1u << 20;
constexpr int kPiecesAhead = 4;

// A whole file mapped, kept until WebKit has read it.
struct Mapping {
  void* address = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (address) ::munmap(address, size);
  }
};

// Reads a file piece by piece on workers, never more than kPiecesAhead pieces ahead of
// WebKit: each piece tells the pump when WebKit is done with it.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  Pump(std::weak_ptr<URLSchemeTask> task, int fd) : task_(std::move(task)), fd_(fd) {}
  ~Pump() { ::close(fd_); }

  // Reads on this worker until enough pieces wait, or the end.
  void readMore();
  // A piece was read by WebKit (or dropped).
  void pieceDone() {
    std::lock_guard lock(mutex_);
    --inFlight_;
    // A running loop will see the lower count at its next check. Starting a second one would let
    // two workers use offset_ at once, which is read and advanced without the lock.
    if (reading_ || ended_) return;
    reading_ = true;
    // The piece being destroyed still holds the pump here, so shared_from_this() is valid.
    dispatch::globalAsync([self = shared_from_this()] { self->readMore(); });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::weak_ptr<URLSchemeTask> task_;
  int fd_;
  std::mutex mutex_;
  int inFlight_ = 0;
  bool reading_ = true;  // the first call of readMore is under way
  bool ended_ = false;
  std::uint64_t offset_ = 0;
};

struct Piece {
  std::shared_ptr<Pump> pump;
  std::unique_ptr<char[]> bytes;
  ~Piece() { pump->pieceDone(); }
};

void Pump::readMore() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // With four pieces in flight the loop ends; the next pieceDone() brings the count to three
      // and starts it again. The check and the clearing of reading_ share one lock, so no
      // pieceDone() can slip between them and leave the pump idle.
      if (ended_ || inFlight_ >= kPiecesAhead) {
        reading_ = false;
        return;
      }
      // Counted before the piece exists, because its destructor takes one off on every path.
      ++inFlight_;
    }
    auto piece = std::make_shared<Piece>();
    piece->pump = shared_from_this();
    piece->bytes = std::make_unique_for_overwrite<char[]>(kServedPiece);
    ssize_t n;
    do n = ::pread(fd_, piece->bytes.get(), kServedPiece, static_cast<off_t>(offset_));
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      {
        // Set before the piece is destroyed on return, so that its pieceDone() starts no further
        // read.
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      int error = n < 0 ? errno : 0;
      dispatch::mainAsync([task = task_, error] {
        auto strong = task.lock();
        if (!strong || strong->isStopped() || strong->isDone()) return;
        if (error == 0) return strong->didFinish();
        strong->didFailWithError({kURLErrorDomain, error, "The file could not be read"});
      });
      return;  // the piece goes: one less in flight
    }
    // Advances by what was read, so short reads are fine. A file of 2.5 MiB is read at offsets 0,
    // 1 MiB and 2 MiB, then at 2.5 MiB, where 0 bytes mean the end.
    offset_ += static_cast<std::uint64_t>(n);
    std::string_view view(piece->bytes.get(), static_cast<std::size_t>(n));
    dispatch::mainAsync([task = task_, piece = std::move(piece), view]() mutable {
      auto strong = task.lock();
      if (!strong || strong->isStopped() || strong->isDone()) return piece->pump->stop();
      strong->didReceiveData(view, std::move(piece));
    });
  }
}

}  // namespace

void serveFile(const std::shared_ptr<URLSchemeTask>& task, ServedFile file) {
  std::weak_ptr<URLSchemeTask> weak = task;
  dispatch::globalAsync([weak, file = std::move(file)] {
    auto opened = file.open ? file.open() : Expected<int>(Failure{ENOENT, "no file"});
    auto respond = file.respond;
    if (!opened) {
      return dispatch::mainAsync([weak, respond] {
        auto strong = weak.lock();
        if (!strong || strong->isStopped() || strong->isDone()) return;
        strong->didReceiveResponse(respond(std::nullopt));
        strong->didFinish();
      });
    }
    int fd = *opened;
    struct stat st {};
    ::fstat(fd, &st);
    auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    std::shared_ptr<Mapping> mapping;
    if (file.mapped && size > 0) {
      void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (address != MAP_FAILED) {
        mapping = std::make_shared<Mapping>();
        mapping->address = address;
        mapping->size = static_cast<std::size_t>(size);
      }
    }
    dispatch::mainAsync([weak, respond, size, mapping] {
      auto strong = weak.lock();
      if (!strong || strong->isStopped() || strong->isDone()) return;
      strong->didReceiveResponse(respond(size));
      // Without a mapping the pump sends the data and the end.
      if (!mapping) return;
      strong->didReceiveData(std::string_view(static_cast<const char*>(mapping->address), mapping->size), mapping);
      strong->didFinish();
    });
    // A mapping outlives the descriptor it was made from.
    if (mapping) return (void)::close(fd);
    // The response was posted before this first read, so it is queued ahead of the pieces. Nothing
    // else keeps the pump: the running read and the pieces own it, and the last to go closes the
    // descriptor.
    std::make_shared<Pump>(weak, fd)->readMore();
  });
}

}  // namespace lumora::webkit
