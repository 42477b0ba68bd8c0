#include "platform/foundation/Base64.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <sys/mman.h>

namespace lumora {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = makeTable();

// Every 12-bit value as its two characters, so that one look-up writes two.
using Pair = std::array<char, 2>;
constexpr std::array<Pair, 4096> makePairs() {
  std::array<Pair, 4096> t{};
  for (int i = 0; i < 4096; ++i) t[static_cast<std::size_t>(i)] = Pair{kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = makePairs();

inline void putGroup(std::uint32_t n, char* out) {
  std::memcpy(out, kPairs[n >> 12].data(), 2);
  std::memcpy(out + 2, kPairs[n & 0xFFF].data(), 2);
}

inline std::uint64_t loadBigEndian64(const std::uint8_t* in) {
  std::uint64_t x;
  std::memcpy(&x, in, sizeof x);
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

#if defined(__x86_64__) || defined(__i386__)
// Four groups (12 bytes, from a 16-byte load) to 16 characters per step, while 16
// bytes remain readable; the groups left over are for the caller. Processors
// without SSSE3 take the scalar path only.
__attribute__((target("ssse3"))) void encodeGroupsSsse3(const std::uint8_t*& in, std::size_t& groups, char*& out) {
  // Per 32-bit lane, the bytes b1 b0 b2 b1 of one group, so that the four 6-bit
  // fields can be moved into place with two multiplications.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Added to each field: its offset to its character, by range (A-Z, a-z, 0-9, +, /).
  const __m128i offsets = _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  for (; groups >= 6; groups -= 4, in += 12, out += 16) {
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
    __m128i high = _mm_mulhi_epu16(_mm_and_si128(x, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    __m128i low = _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    __m128i fields = _mm_or_si128(high, low);
    // Range of each field as an index into `offsets`: 0 for a-z, 1-10 for 0-9,
    // 11 for "+", 12 for "/", 13 for A-Z.
    __m128i range = _mm_subs_epu8(fields, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), fields), _mm_set1_epi8(13)));
    __m128i characters = _mm_add_epi8(fields, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), characters);
  }
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Writes the 4 * groups characters of `groups` whole groups of three bytes.
void encodeGroups(const std::uint8_t* in, std::size_t groups, char* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (groups >= 6 && hasSsse3()) encodeGroupsSsse3(in, groups, out);
#endif
  // Two groups from one 8-byte load, while 8 bytes remain readable.
  for (; groups >= 3; groups -= 2, in += 6, out += 8) {
    std::uint64_t x = loadBigEndian64(in);
    putGroup(static_cast<std::uint32_t>(x >> 40), out);
    putGroup(static_cast<std::uint32_t>(x >> 16) & 0xFFFFFF, out + 4);
  }
  for (; groups > 0; --groups, in += 3, out += 4)
    putGroup(static_cast<std::uint32_t>(in[0] << 16 | in[1] << 8 | in[2]), out);
}

// Groups encoded per step of Base64Encoder::append: 16 KiB of text.
constexpr std::size_t kStagingGroups = 4096;

// Asks the kernel to back a large, fresh buffer with huge pages, so that its first
// touch costs a few hundred faults instead of one per 4 KiB page.
void adviseHugePages(const char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// The last, incomplete group of 1 or 2 bytes, with "=" fill.
void encodeTail(const std::uint8_t* in, std::size_t size, char* out) {
  std::uint32_t n = static_cast<std::uint32_t>(in[0] << 16 | (size > 1 ? in[1] << 8 : 0));
  out[0] = kAlphabet[n >> 18];
  out[1] = kAlphabet[(n >> 12) & 63];
  out[2] = size > 1 ? kAlphabet[(n >> 6) & 63] : '=';
  out[3] = '=';
}
}  // namespace

Base64Encoder::Base64Encoder(std::string prefix, std::size_t expectedBytes) : out_(std::move(prefix)) {
  // Reserved, not resized: filling the room with zeros first would cost a pass over
  // it as long as the encoding itself (64 MB read as base64 are 85 MB of text).
  out_.reserve(out_.size() + base64EncodedLength(expectedBytes));
  adviseHugePages(out_.data(), out_.capacity());
}

void Base64Encoder::append(const std::uint8_t* data, std::size_t size) {
  // Encoded through a small buffer that stays in the cache, then appended.
  char staging[kStagingGroups * 4];
  if (carried_ > 0) {
    // Complete the group that the last piece left open.
    while (carried_ < 3 && size > 0) {
      carry_[carried_++] = *data++;
      --size;
    }
    if (carried_ < 3) return;
    encodeGroups(carry_, 1, staging);
    out_.append(staging, 4);
    carried_ = 0;
  }
  for (std::size_t groups = size / 3; groups > 0;) {
    std::size_t step = std::min(groups, kStagingGroups);
    encodeGroups(data, step, staging);
    out_.append(staging, step * 4);
    data += step * 3;
    size -= step * 3;
    groups -= step;
  }
  carried_ = size;
  for (std::size_t k = 0; k < carried_; ++k) carry_[k] = data[k];
}

std::string Base64Encoder::finish() {
  if (carried_ > 0) {
    char group[4];
    encodeTail(carry_, carried_, group);
    out_.append(group, 4);
  }
  carried_ = 0;
  std::string text = std::move(out_);
  out_.clear();
  return text;
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  Base64Encoder encoder({}, size);
  encoder.append(data, size);
  return encoder.finish();
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  if (!text.empty() && text.back() == '=') fill = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int v;
      if (c == '=' && last && k >= 4 - fill) v = 0;
      else if ((v = kTable[static_cast<unsigned char>(c)]) < 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (!(last && fill == 2)) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (!(last && fill >= 1)) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  return out;
}

}  // namespace lumora
