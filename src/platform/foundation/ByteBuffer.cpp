#include "platform/foundation/ByteBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/foundation/Dispatch.h"

namespace lumora {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
// From this size on a block is mapped on its own, aligned to huge pages.
constexpr std::size_t kLargeBlock = 4u << 20;
// How long the last large block given back waits for a read that reuses it.
constexpr double kSpareSeconds = 1.0;

std::size_t roundUpToHugePage(std::size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// Maps `length` bytes (a multiple of the huge page size) at a huge page boundary.
void* mapLarge(std::size_t length) {
  // Mapped with one huge page to spare, then trimmed to the boundary.
  std::size_t padded = length + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  std::size_t tail = padded - (aligned - start) - length;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

// The last large block given back, kept a moment for the next large buffer.
struct Spare {
  std::mutex mutex;
  void* block = nullptr;
  std::size_t length = 0;
  unsigned generation = 0;
};

Spare& spare() {
  static Spare* instance = new Spare;  // never destroyed: blocks may come back during exit
  return *instance;
}

void* takeLarge(std::size_t length) {
  auto& s = spare();
  {
    std::lock_guard lock(s.mutex);
    // Only a block of about the size asked for: a small read must not pin a huge one.
    if (s.block && s.length >= length && s.length - length <= length / 2) {
      void* block = s.block;
      s.block = nullptr;
      s.length = 0;
      return block;
    }
  }
  return mapLarge(length);
}

void giveBackLarge(void* block, std::size_t length) {
  auto& s = spare();
  void* dropped = nullptr;
  std::size_t droppedLength = 0;
  unsigned generation;
  {
    std::lock_guard lock(s.mutex);
    dropped = s.block;
    droppedLength = s.length;
    s.block = block;
    s.length = length;
    generation = ++s.generation;
  }
  if (dropped) ::munmap(dropped, droppedLength);
  dispatch::mainAfter(kSpareSeconds, [generation] {
    auto& s = spare();
    void* expired = nullptr;
    std::size_t expiredLength = 0;
    {
      std::lock_guard lock(s.mutex);
      if (s.generation != generation || !s.block) return;
      expired = s.block;
      expiredLength = s.length;
      s.block = nullptr;
      s.length = 0;
    }
    ::munmap(expired, expiredLength);
  });
}

}  // namespace

ByteBuffer::ByteBuffer(std::size_t capacity) {
  if (capacity == 0) return;
  if (capacity >= kLargeBlock) {
    blockLength_ = roundUpToHugePage(capacity);
    data_ = static_cast<std::uint8_t*>(takeLarge(blockLength_));
  } else {
    blockLength_ = capacity;
    data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (!data_) throw std::bad_alloc();
  }
  capacity_ = capacity;
}

ByteBuffer::~ByteBuffer() {
  if (!data_) return;
  if (blockLength_ >= kLargeBlock) giveBackLarge(data_, blockLength_);
  else std::free(data_);
}

std::shared_ptr<ByteBuffer> ByteBuffer::copyOf(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<ByteBuffer>(size);
  if (size > 0) std::memcpy(buffer->end(), data, size);
  buffer->didWrite(size);
  return buffer;
}

void ByteBuffer::didWrite(std::size_t count) { size_ += std::min(count, room()); }

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  ByteBuffer larger(capacity);
  if (size_ > 0) std::memcpy(larger.data_, data_, size_);
  larger.size_ = size_;
  std::swap(data_, larger.data_);
  std::swap(size_, larger.size_);
  std::swap(capacity_, larger.capacity_);
  std::swap(blockLength_, larger.blockLength_);
}

void ByteBuffer::append(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (size > room()) reserve(std::max(size_ + size, capacity_ + capacity_ / 2));
  std::memcpy(end(), data, size);
  size_ += size;
}

}  // namespace lumora
