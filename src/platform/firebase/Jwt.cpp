/*
 * Builds, splits and checks JSON Web Tokens around a small owner of an OpenSSL key. Signing joins
 * the encoded header and payload with a dot and signs that text; decode() undoes the joining and
 * keeps the signed text as received. verify() runs decode(), then the algorithm and signature
 * test, then the expiry test, and releases the payload only when all have passed. decode() alone
 * says nothing about who made a token.
 */
#include "platform/firebase/Jwt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "platform/foundation/Base64.h"

namespace lumora::firebase::jwt {
namespace {

// pkey_ is a void*, which keeps OpenSSL's headers out of Jwt.h; the cast back is made only here.
EVP_PKEY* pkeyOf(void* p) { return static_cast<EVP_PKEY*>(p); }

// A file that cannot be opened gives the same empty string as an empty file, and loadOrCreate()
// takes both to mean that there is no key yet.
std::string readWhole(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string text = base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // For example, the bytes FB FF are "+/8=" in standard base64 and become "-_8" here.
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  while (standard.size() % 4) standard.push_back('=');
  auto bytes = base64Decode(standard);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

RsaKey::~RsaKey() { EVP_PKEY_free(pkeyOf(pkey_)); }
// The source is left with null, which EVP_PKEY_free accepts, so its destructor does nothing and
// the key is freed once.
RsaKey::RsaKey(RsaKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }
RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
  // Without this test a self-assignment would free the key that the object goes on holding.
  if (this != &other) {
    EVP_PKEY_free(pkeyOf(pkey_));
    pkey_ = other.pkey_;
    other.pkey_ = nullptr;
  }
  return *this;
}

Expected<RsaKey> RsaKey::generate(unsigned bits) {
  EVP_PKEY* pkey = EVP_RSA_gen(bits);
  if (!pkey) return Failure{1, "cannot generate an RSA key"};
  return RsaKey(pkey);
}

Expected<RsaKey> RsaKey::fromPem(const std::string& pem) {
  // The BIO reads straight from pem's buffer without copying it, so pem has to stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A readable key of another type, such as an EC key, is refused too. The free below covers both
  // cases because it accepts null.
  if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    EVP_PKEY_free(pkey);
    return Failure{1, "not an RSA private key in PEM form"};
  }
  return RsaKey(pkey);
}

std::string RsaKey::privatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is passed, so the PEM is not encrypted; the 0600 mode set in loadOrCreate() is what
  // keeps the stored key private.
  PEM_write_bio_PrivateKey(bio, pkeyOf(pkey_), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the text must be copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

Expected<RsaKey> RsaKey::loadOrCreate(const std::string& path) {
  std::string pem = readWhole(path);
  // A file with content is never replaced: if it does not parse, the caller gets the failure from
  // fromPem() and the file stays.
  if (!pem.empty()) {
    ::chmod(path.c_str(), 0600);
    return fromPem(pem);
  }
  auto key = generate();
  if (!key) return key;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // The key goes to a temporary file in the same folder and is then renamed, so a reader of path
  // does not see a half-written key.
  const std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{errno, "cannot write the key file " + path};
  pem = key->privatePem();
  // A short write counts as a failure. The fchmod after it matters when a ".new" file was left
  // behind, since open() applies its mode only to files it creates.
  bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::fchmod(fd, 0600);
  // The data is flushed before the rename, so that path does not come to name a file whose
  // contents have not reached the disk. fsync stands first in the condition and so runs even after
  // a failed write.
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Failure{errno ? errno : 5, "cannot write the key file " + path};
  }
  return key;
}

Expected<std::string> RsaKey::signSha256(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::string signature;
  // The call with a null buffer only asks for the largest signature size, 256 bytes for a 2048-bit
  // key. The second call signs and sets length to the bytes used, hence the second resize.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkeyOf(pkey_)) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return Failure{1, "cannot sign"};
  return signature;
}

bool RsaKey::verifySha256(std::string_view data, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only 1 means success: OpenSSL reports a mismatch as 0 and may report other errors as negative
  // values, which would count as true if used directly.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkeyOf(pkey_)) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Expected<Decoded> decode(std::string_view token) {
  const auto first = token.find('.');
  // When there is no first dot, npos is carried over and the next test refuses the token.
  // "aa.bb.cc" gives 2 and 5; a third dot is refused as well.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Failure{1, "a token has three parts"};
  }
  auto header = base64UrlDecode(token.substr(0, first));
  auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = base64UrlDecode(token.substr(second + 1));
  if (!header || !payload || !signature) return Failure{1, "a token's parts are base64url"};
  auto headerJson = parseJson(*header, false);
  auto payloadJson = parseJson(*payload, false);
  if (!headerJson || !headerJson->is_object() || !payloadJson || !payloadJson->is_object()) {
    return Failure{1, "a token's header and payload are JSON objects"};
  }
  // The signed text is copied from the token, not rebuilt from the JSON, because different spacing
  // or member order would break the signature.
  return Decoded{std::move(*headerJson), std::move(*payloadJson), std::string(token.substr(0, second)),
                 std::move(*signature)};
}

std::string sign(const Value& payload, const RsaKey& key, const std::string& keyId) {
  Value header = {{"alg", "RS256"}, {"typ", "JWT"}};
  // The key id has to be in place before encoding, since the signature covers the header.
  if (!keyId.empty()) header["kid"] = keyId;
  std::string input = base64UrlEncode(toJson(header).value_or("{}")) + "." +
                      base64UrlEncode(toJson(payload).value_or("{}"));
  auto signature = key.signSha256(input);
  return input + "." + base64UrlEncode(signature ? *signature : std::string());
}

// The closing dot leaves an empty third part, which keeps the three-part shape. verify() refuses
// such a token because its "alg" is not RS256.
std::string unsignedToken(const Value& payload) {
  Value header = {{"alg", "none"}, {"typ", "JWT"}};
  return base64UrlEncode(toJson(header).value_or("{}")) + "." + base64UrlEncode(toJson(payload).value_or("{}")) + ".";
}

Expected<Value> verify(std::string_view token, const RsaKey& key, std::int64_t nowSeconds) {
  auto decoded = decode(token);
  if (!decoded) return decoded.error();
  // The algorithm is tested first, so a token that names "none" or HS256 is turned away before the
  // RSA key is used.
  if (stringOr(decoded->header, "alg") != "RS256" || !key.verifySha256(decoded->signingInput, decoded->signature)) {
    return Failure{2, "the token's signature is not valid"};
  }
  auto exp = decoded->payload.find("exp");
  // The expiry second itself is already too late: with "exp" 1000 the token passes at 999 and
  // fails at 1000. Reading it as a double also admits fractional times.
  if (exp == decoded->payload.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(nowSeconds)) {
    return Failure{3, "the token has expired"};
  }
  return std::move(decoded->payload);
}

}  // namespace lumora::firebase::jwt
