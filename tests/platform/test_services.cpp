/*
 * Checks SHA-256 against known digests, and that random bytes have the requested length and that
 * random bytes and UUIDs do not repeat.
 */
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Sha256.h"

namespace lumora {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length of 3 keeps the zero byte and what follows it; a plain C string would end
  // after "a".
  EXPECT_EQ(toHex(sha256(std::string("a\0b", 3))), sha256Hex(std::string_view("a\0b", 3)));
}

TEST(SecureRandom, BytesAndUUIDs) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(secureRandomBytes(0)->size(), 0u);

  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = makeUUIDString();
    // The fixed 4 marks a version 4 (random) UUID, and 8, 9, A or B is the standard variant.
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace lumora
