// JSON Web Tokens: base64url, RS256 signing and checking with an RSA key, and
// reading a token's parts without checking it (for tokens a peer has already
// checked, or that are accepted unsigned on purpose).
//
//   auto key = jwt::RsaKey::loadOrCreate(path);        // 2048-bit, file 0600
//   std::string token = jwt::sign({{"sub", uid}}, *key, "key-id");
//   auto claims = jwt::verify(token, *key, now);       // signature and "exp"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora::firebase::jwt {

std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

// An RSA key pair (OpenSSL). Movable, not copyable.
class RsaKey {
 public:
  ~RsaKey();
  RsaKey(RsaKey&&) noexcept;
  RsaKey& operator=(RsaKey&&) noexcept;

  static Expected<RsaKey> generate(unsigned bits = 2048);
  // Reads the PEM private key at `path`, or makes one and writes it there with mode 0600
  // (folders made as needed).
  static Expected<RsaKey> loadOrCreate(const std::string& path);
  static Expected<RsaKey> fromPem(const std::string& pem);
  std::string privatePem() const;

  Expected<std::string> signSha256(std::string_view data) const;
  bool verifySha256(std::string_view data, std::string_view signature) const;

 private:
  explicit RsaKey(void* pkey) : pkey_(pkey) {}
  void* pkey_ = nullptr;  // EVP_PKEY*
};

// The parts of a token as read, unchecked.
struct Decoded {
  Value header;
  Value payload;
  std::string signingInput;  // "header.payload" as given
  std::string signature;     // raw bytes
};

// Failure code 1: not three base64url parts of JSON objects.
Expected<Decoded> decode(std::string_view token);

// An RS256 token of `payload`; "kid" goes into the header when not empty.
std::string sign(const Value& payload, const RsaKey& key, const std::string& keyId = {});
// An unsigned token ("alg": "none", empty signature part).
std::string unsignedToken(const Value& payload);

// The payload of an RS256 token whose signature `key` made and whose "exp" (seconds
// since 1970) lies after `nowSeconds`. Failure codes: 1 malformed, 2 not RS256 or bad
// signature, 3 expired or without "exp".
Expected<Value> verify(std::string_view token, const RsaKey& key, std::int64_t nowSeconds);

}  // namespace lumora::firebase::jwt
