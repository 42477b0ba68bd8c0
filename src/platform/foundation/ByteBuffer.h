// Bytes written once by whoever makes them and from then on only read by whoever
// holds them (as std::shared_ptr<const ByteBuffer>): a file read on its way to a
// page, for instance.
//
//   auto buffer = std::make_shared<lumora::ByteBuffer>(expected);
//   ssize_t n = ::read(fd, buffer->end(), buffer->room());
//   buffer->didWrite(n);
//
// The room is not filled before it is written (no pass of zeros first). Large
// buffers (4 MiB and more) sit in memory aligned to huge pages and advised as such:
// on a virtual machine a fresh 4 KiB page costs a slow fault, and faulting in 64 MB
// page by page costs many times the read that fills it. The last large block given
// back is kept for a second, so that back-to-back large reads reuse its pages
// instead of having the kernel clear fresh ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lumora {

class ByteBuffer {
 public:
  // Room for `capacity` bytes, none written yet.
  explicit ByteBuffer(std::size_t capacity = 0);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  static std::shared_ptr<ByteBuffer> copyOf(const std::uint8_t* data, std::size_t size);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  // Where the next bytes go, and how many fit there.
  std::uint8_t* end() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  // `count` more bytes were written at end(); at most room().
  void didWrite(std::size_t count);
  // At least `capacity` bytes of room in all; the written bytes move to a larger
  // block when they must.
  void reserve(std::size_t capacity);
  // Copies `size` bytes to the end, growing the room as needed.
  void append(const std::uint8_t* data, std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t blockLength_ = 0;  // what was allocated (mapped length for large blocks)
};

}  // namespace lumora
