// Base64 with the standard alphabet and "=" fill.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace lumora {

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }

// Strict: any character outside the alphabet (whitespace too), a wrong length or
// misplaced fill is an error and nothing comes back.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace lumora
