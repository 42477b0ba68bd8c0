#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/foundation/ByteBuffer.h"

using lumora::ByteBuffer;

namespace {
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * seed + (i >> 9));
  return bytes;
}
std::vector<std::uint8_t> contents(const ByteBuffer& buffer) { return {buffer.data(), buffer.data() + buffer.size()}; }
}  // namespace

// Bytes written in place and appended past the room keep their order, small and
// large (huge-page) buffers alike, and across a block reused from an earlier one.
TEST(ByteBuffer, WritesInPlaceAndGrowsWithoutLosingBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{(5u << 20) + 3}}) {
    SCOPED_TRACE(size);
    for (unsigned turn = 0; turn < 2; ++turn) {  // the second large buffer takes the first one's block
      auto expected = pattern(size + 70000, 7 + turn);
      ByteBuffer buffer(size);
      ASSERT_EQ(buffer.room(), size);
      std::copy(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(size / 2), buffer.end());
      buffer.didWrite(size / 2);
      std::copy(expected.begin() + static_cast<std::ptrdiff_t>(size / 2),
                expected.begin() + static_cast<std::ptrdiff_t>(size), buffer.end());
      buffer.didWrite(size - size / 2 + 10);  // more than the room: only the room counts
      ASSERT_EQ(buffer.size(), size);
      buffer.append(expected.data() + size, 70000);  // past the room
      EXPECT_TRUE(contents(buffer) == expected);
    }
  }
  auto copy = ByteBuffer::copyOf(reinterpret_cast<const std::uint8_t*>("a\0b"), 3);
  EXPECT_TRUE(contents(*copy) == (std::vector<std::uint8_t>{'a', 0, 'b'}));
}
