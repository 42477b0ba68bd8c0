#include <gtest/gtest.h>

#include <random>

#include "platform/foundation/Base64.h"

using namespace lumora;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes randomBytes(std::size_t size) {
  std::mt19937 random(12345);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

}  // namespace

TEST(Base64, EncodesKnownTextsAndLargeBuffersRoundTrip) {
  using namespace std::literals;
  const std::pair<std::string_view, const char*> known[] = {
      {""sv, ""},           {"f"sv, "Zg=="},         {"fo"sv, "Zm8="},
      {"foo"sv, "Zm9v"},     {"foob"sv, "Zm9vYg=="},  {"fooba"sv, "Zm9vYmE="},
      {"foobar"sv, "Zm9vYmFy"}, {"\xff\xfe\xfd\x00"sv, "//79AA=="},
  };
  for (auto [plain, encoded] : known) EXPECT_EQ(base64Encode(bytesOf(plain)), encoded) << encoded;

  // Sizes around the fast path's 8-byte loads, checked through the strict decoder.
  for (std::size_t size : {7u, 8u, 9u, 10u, 11u, 12u, 100001u}) {
    Bytes bytes = randomBytes(size);
    std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size(), base64EncodedLength(size));
    EXPECT_EQ(base64Decode(text).value(), bytes) << size;
  }
}

TEST(Base64Encoder, PiecesGiveTheOneShotText) {
  // Every way of cutting small inputs into three pieces (empty ones included), so
  // that a group is cut at every offset.
  for (std::size_t size = 0; size <= 10; ++size) {
    Bytes bytes = randomBytes(size);
    std::string expected = "p:" + base64Encode(bytes);
    for (std::size_t i = 0; i <= size; ++i) {
      for (std::size_t j = i; j <= size; ++j) {
        Base64Encoder encoder("p:", size);
        encoder.append(bytes.data(), i);
        encoder.append(bytes.data() + i, j - i);
        encoder.append(bytes.data() + j, size - j);
        EXPECT_EQ(encoder.finish(), expected) << size << " cut at " << i << ", " << j;
      }
    }
  }

  // A large buffer in pieces of odd sizes, with the expected size exact, too small
  // (the text must grow) and unknown.
  Bytes bytes = randomBytes(300007);
  std::string expected = base64Encode(bytes);
  ASSERT_EQ(base64Decode(expected).value(), bytes);  // the one-shot text is itself right
  for (std::size_t expectedBytes : {bytes.size(), std::size_t{1000}, std::size_t{0}}) {
    Base64Encoder encoder({}, expectedBytes);
    const std::size_t pieces[] = {1, 2, 5, 7, 4097, 65537};
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
      std::size_t n = std::min(pieces[k % std::size(pieces)], bytes.size() - at);
      encoder.append(bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(encoder.finish(), expected) << expectedBytes;
  }
}
