// Bytes held for the page: asked for by message, they come back once as base64
// text in a script, and the URL the page sent is written as a string literal only.
#include <gtest/gtest.h>

#include <string>

#include "webview/LMRPageBytes.h"

namespace {

using lumora::Value;

TEST(PageBytes, AMessageTakesTheBytesOnceAsBase64) {
  LMRPageBytes bytes;
  const std::uint8_t data[] = {0, 1, 2, 250};
  auto url = bytes.hold(lumora::ByteBuffer::copyOf(data, sizeof data));
  ASSERT_TRUE(url);
  EXPECT_EQ(bytes.count(), 1u);

  Value request = {{"LMRBytes", *url}};
  EXPECT_EQ(bytes.scriptAnsweringRequest(request),
            "lumora.require('lumora/exec').nativeBytes(\"" + *url + "\",\"AAEC+g==\")");
  EXPECT_EQ(bytes.count(), 0u);
  // Gone once given: the page learns that there is nothing.
  EXPECT_EQ(bytes.scriptAnsweringRequest(request),
            "lumora.require('lumora/exec').nativeBytes(\"" + *url + "\",null)");
}

TEST(PageBytes, OnlyRequestsAreAnsweredAndTheirURLStaysText) {
  LMRPageBytes bytes;
  for (const Value& other : {Value::array({"id", "Service", "action", Value::array()}), Value("LMRBytes"),
                             Value{{"LMRBytes", 1}}, Value{{"bytes", "lmrbytes://localhost/x"}}}) {
    EXPECT_FALSE(bytes.scriptAnsweringRequest(other)) << other.dump();
  }
  // Quotes stay inside the literal; text that is not UTF-8 is replaced, not refused.
  auto script = bytes.scriptAnsweringRequest(Value{{"LMRBytes", "\"),alert(1),(\"\xff"}});
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, R"(lumora.require('lumora/exec').nativeBytes("\"),alert(1),(\")" "\xEF\xBF\xBD" R"(",null))");
}

}  // namespace
