// SHA-256 digests (OpenSSL).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const void* data, std::size_t size);
inline Sha256Digest sha256(std::string_view data) { return sha256(data.data(), data.size()); }

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
std::string toHex(const Sha256Digest& digest);

}  // namespace lumora
