// Base64 with the standard alphabet and "=" fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace lumora {

// The length of the base64 text of `size` bytes.
constexpr std::size_t base64EncodedLength(std::size_t size) { return (size + 2) / 3 * 4; }

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }

// The base64 text of bytes that arrive in pieces, written after a prefix; a piece
// may end inside a group of three bytes:
//
//   Base64Encoder encoder("data:text/plain;base64,", byteCount);
//   encoder.append(piece.data(), piece.size());   // as often as needed
//   std::string text = encoder.finish();
class Base64Encoder {
 public:
  // Room for the text of `expectedBytes` bytes is reserved at once (not filled), so
  // the text is not moved while it grows; more bytes than expected are still taken.
  explicit Base64Encoder(std::string prefix = {}, std::size_t expectedBytes = 0);

  void append(const std::uint8_t* data, std::size_t size);
  // Writes the last group with its "=" fill and hands the text over; the encoder is
  // then empty.
  std::string finish();

 private:
  std::string out_;
  std::uint8_t carry_[3] = {};  // bytes of a group not yet complete
  std::size_t carried_ = 0;
};

// Strict: any character outside the alphabet (whitespace too), a wrong length or
// misplaced fill is an error and nothing comes back.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace lumora
