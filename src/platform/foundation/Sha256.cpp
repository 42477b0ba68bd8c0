/*
 * Computes SHA-256 digests in one call to OpenSSL and writes them out as hexadecimal text.
 */
#include "platform/foundation/Sha256.h"

#include <openssl/sha.h>

namespace lumora {

Sha256Digest sha256(const void* data, std::size_t size) {
  Sha256Digest digest{};
  SHA256(static_cast<const unsigned char*>(data), size, digest.data());
  return digest;
}

std::string toHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    // The high half goes first, so the byte 0xAF becomes "af".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string sha256Hex(std::string_view data) { return toHex(sha256(data)); }

}  // namespace lumora
