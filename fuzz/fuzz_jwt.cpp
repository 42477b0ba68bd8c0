// Fuzz target "jwt": what the authentication client reads from the Identity Toolkit
// service: tokens (ID tokens and the like, read unchecked or checked against a key),
// base64url text and the service's error messages ("EMAIL_EXISTS",
// "WEAK_PASSWORD : ..."). Besides not crashing: a token's payload made into a token
// again reads the same; decoded base64url encodes back to text that decodes the
// same; no token passes the signature check of a key that never signed it; an error
// message always yields a named error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/firebase/AuthClient.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/Log.h"

namespace jwt = lumora::firebase::jwt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  static const auto key = jwt::RsaKey::generate(2048);
  if (!key) std::abort();
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto decoded = jwt::decode(text)) {
    if (!decoded->header.is_object() || !decoded->payload.is_object()) std::abort();
    if (text.rfind(decoded->signingInput, 0) != 0) std::abort();
    auto again = jwt::decode(jwt::unsignedToken(decoded->payload));
    if (!again || again->payload != decoded->payload) std::abort();
  }
  if (jwt::verify(text, *key, 0)) std::abort();

  if (auto bytes = jwt::base64UrlDecode(text)) {
    auto back = jwt::base64UrlDecode(jwt::base64UrlEncode(*bytes));
    if (!back || *back != *bytes) std::abort();
  }

  auto error = lumora::firebase::AuthError::fromServerMessage(text);
  if (error.name.empty() || error.code == 0) std::abort();
  return 0;
}
