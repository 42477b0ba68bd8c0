/*
 * Fills buffers with random bytes from OpenSSL and makes random UUIDs as text through libuuid.
 */
#include "platform/foundation/SecureRandom.h"

#include <climits>

#include <openssl/rand.h>
#include <uuid/uuid.h>

namespace lumora {

bool secureRandomBytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // RAND_bytes takes its length as an int, so larger requests are split. A size of zero succeeds
    // without calling it.
    const int chunk = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

std::optional<Bytes> secureRandomBytes(std::size_t size) {
  Bytes bytes(size);
  if (!secureRandomBytes(bytes.data(), size)) return std::nullopt;
  return bytes;
}

std::string makeUUIDString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace lumora
