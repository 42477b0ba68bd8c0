// Random bytes from the operating system's cryptographic generator (OpenSSL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace lumora {

// Fills `out` with `size` cryptographically strong random bytes. Returns false
// (and leaves `out` in an unspecified state) when the generator fails.
bool secureRandomBytes(std::uint8_t* out, std::size_t size);

// `size` random bytes, or nothing when the generator fails.
std::optional<Bytes> secureRandomBytes(std::size_t size);

// A new random (version 4) UUID in the upper-case text form
// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string makeUUIDString();

}  // namespace lumora
