/*
 * Checks the dynamic value type, its JSON reader and writer, and Base64. Reading and writing
 * report failure through an empty result, and the reader can also fill in a description. One test
 * inspects no values: it scans the source tree to ensure that JSON text is read through parseJson
 * alone, since that is where the nesting limit is enforced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Value.h"

using namespace lumora;

TEST(Value, BooleansNumbersAndBytesStayApart) {
  auto v = parseJson(R"([true, 1, 1.5, "x", null, {"a": [false]}])");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_boolean());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_EQ(toJson(*v), R"([true,1,1.5,"x",null,{"a":[false]}])");
  // The explicit length is needed because the data starts with a zero byte, at which a plain C
  // string would end.
  Value bytes = makeBytes(std::string_view("\x00\x01", 2));
  EXPECT_TRUE(isBytes(bytes));
  EXPECT_FALSE(bytes.is_string());
}

TEST(Value, ParseRefusesBadText) {
  struct Case {
    const char* name;
    std::string text;
    bool allowFragment;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"truncated", "[1,2", true},
      {"trailing text", "[1] x", true},
      {"bare value when fragments are refused", "5", false},
      {"invalid UTF-8 in a string", "[\"\xff\"]", true},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), true},
  };
  for (const auto& c : cases) {
    JsonError error;
    // The name is printed on failure because some inputs are unprintable or 200,000 characters
    // long.
    EXPECT_FALSE(parseJson(c.text, c.allowFragment, &error)) << c.name;
    EXPECT_FALSE(error.description.empty()) << c.name;
  }
  EXPECT_EQ(parseJson("5", true).value(), 5);
  // The limit is inclusive: exactly kMaxJsonDepth levels still parse.
  EXPECT_TRUE(parseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parseJson("[\"" + std::string(100000, '[') + "\"]"));
}

TEST(Value, WritingRefusesWhatJsonCannotCarry) {
  // Bytes, infinities and strings that are not UTF-8 have no JSON form. Each sits inside an array,
  // so the writer must notice them below the top level and fail as a whole.
  EXPECT_FALSE(toJson(Value::array({makeBytes(std::string_view("a"))})));
  EXPECT_FALSE(toJson(Value::array({std::numeric_limits<double>::infinity()})));
  EXPECT_FALSE(toJson(Value::array({std::string("\xff")})));
  EXPECT_EQ(toJson(Value::object({{"a", 1}}), true).value(), "{\n  \"a\": 1\n}");
}

// JSON text from outside (pages, servers, files) is read in one place only, parseJson,
// which holds it to the nesting limit: text nested deeper is accepted by the library's
// own readers and then overflows the stack when written out or converted. No other
// source of the product may call a reader of the library.
TEST(Value, ParseJsonIsTheOnlyReaderOfJsonText) {
  const std::filesystem::path src = std::filesystem::path(LUMORA_SOURCE_DIR) / "src";
  const std::filesystem::path allowed = src / "platform" / "foundation" / "Value.cpp";
  // Matches three ways of reaching a reader: a qualified parse, accept or sax_parse call, the
  // binary-format readers by bare name, and the "_json" literal suffix.
  const std::regex reader(
      R"((\b(Value|json|ordered_json|basic_json\s*<[^>]*>)\s*::\s*(parse|accept|sax_parse)\b)|)"
      R"(\b(from_cbor|from_msgpack|from_ubjson|from_bson|from_bjdata|sax_parse)\b|(\b_json\b))");
  // Offending lines are collected first and reported together, each with its relative path and
  // line number, so one run shows them all.
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") || entry.path() == allowed) continue;
    ++scanned;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (std::regex_search(line, reader)) {
        found.push_back(entry.path().lexically_relative(src).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  // Guards against an empty pass: with a wrong source directory or filter there would be nothing
  // to find and the test would succeed without checking much.
  EXPECT_GT(scanned, 100u) << "the sources were not found under " << src;
  for (const auto& line : found) ADD_FAILURE() << "reads JSON text without parseJson: " << line;
}

TEST(Base64, RoundTripAndStrictDecoding) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\x00\xff\x10", 3)}) {
    Bytes b(s.begin(), s.end());
    EXPECT_EQ(base64Decode(base64Encode(b)).value(), b) << s;
  }
  // The four characters stand for 0, 0, 4 and 2. Their 24 bits regroup into the bytes 0, 1 and 2.
  EXPECT_EQ(base64Decode("AAEC").value(), (Bytes{0, 1, 2}));
  // Covers missing padding, inner and trailing whitespace, data after padding, a lone character
  // with too few bits for a byte, a character outside the alphabet, and padding at the front.
  for (const char* bad : {"AAE", "AA EC", "AAE=C", "A===", "AAEC\n", "AA*C", "=AAA"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}
