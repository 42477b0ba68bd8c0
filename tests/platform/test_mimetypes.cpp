/*
 * Checks how a MIME type is found from a file extension or from a path. Extensions match in either
 * case and with or without their leading dot, and whatever has no known type gives an empty text
 * rather than an error. The last test repeats lookups from several threads at once.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/MimeTypes.h"

namespace lumora {
namespace {

TEST(MimeTypes, CommonWebAndMediaTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"gif", "image/gif"},
      {"mp4", "video/mp4"},         {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
      {"otf", "font/otf"},          {"txt", "text/plain"},
      {"pdf", "application/pdf"},   {"PNG", "image/png"},
      {".css", "text/css"},         {"HTML", "text/html"},
  };
  for (const auto& [ext, type] : cases) {
    EXPECT_EQ(mimeTypeForExtension(ext), type) << ext;
  }
}

TEST(MimeTypes, UnknownAndInvalidExtensionsAreEmpty) {
  for (const char* ext : {"", ".", "zzqqx", "a/b", "bin", "line\nbreak"}) {
    EXPECT_EQ(mimeTypeForExtension(ext), "") << ext;
  }
  // An absurdly long extension is treated like an unknown one.
  EXPECT_EQ(mimeTypeForExtension(std::string(500, 'x')), "");
}

TEST(MimeTypes, PathUsesTheLastComponentsExtension) {
  EXPECT_EQ(mimeTypeForPath("/www/index.html"), "text/html");
  EXPECT_EQ(mimeTypeForPath("img/logo.PNG"), "image/png");
  // Only the part after the last dot counts. The expected value is looked up too, so the test does
  // not depend on which type "gz" has.
  EXPECT_EQ(mimeTypeForPath("archive.tar.gz"), mimeTypeForExtension("gz"));
  // The dot belongs to a directory, so it must not be taken for the start of an extension.
  EXPECT_EQ(mimeTypeForPath("/dir.d/Makefile"), "");
  EXPECT_EQ(mimeTypeForPath("/www/file."), "");
  EXPECT_EQ(mimeTypeForPath(""), "");
}

TEST(MimeTypes, ConcurrentLookupsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&answers, i] {
      // Each thread writes only its own slot, so no lock is needed. The last round has n = 199,
      // which is odd, so the "mp3" answer is the one that stays.
      for (int n = 0; n < 200; ++n) answers[i] = mimeTypeForExtension(n % 2 ? "mp3" : "avif");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "audio/mpeg");
}

}  // namespace
}  // namespace lumora
