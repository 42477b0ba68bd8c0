/*
 * Checks URL parsing, resolution of relative references against a base, file URLs and percent
 * coding. Parsing and decoding return an empty result for malformed input, which the tests check
 * before or instead of reading a value. Paths are offered both decoded and encoded, while the
 * query and the absolute string keep their escapes.
 */
#include <gtest/gtest.h>

#include "platform/foundation/URL.h"

using namespace lumora;

TEST(URL, Parts) {
  auto u = URL::parse("https://Example.com:8080/a%20b/c.tar.gz?x=1&y=%20#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host().value(), "Example.com");
  EXPECT_EQ(u->port().value(), 8080);
  EXPECT_EQ(u->path(), "/a b/c.tar.gz");
  EXPECT_EQ(u->encodedPath(), "/a%20b/c.tar.gz");
  // The query stays encoded, unlike the path: decoding it whole would blur an escaped "&" or "="
  // with a real separator.
  EXPECT_EQ(u->query().value(), "x=1&y=%20");
  EXPECT_EQ(u->fragment().value(), "frag");
  EXPECT_EQ(u->pathExtension(), "gz");
  EXPECT_EQ(u->lastPathComponent(), "c.tar.gz");
  EXPECT_EQ(u->absoluteString(), "https://Example.com:8080/a%20b/c.tar.gz?x=1&y=%20#frag");

  auto plain = URL::parse("tarva://localhost/index.html").value();
  EXPECT_FALSE(plain.port());
  EXPECT_FALSE(plain.query());
  EXPECT_FALSE(plain.fragment());

  auto tel = URL::parse("tel:+81%203-1234-5678").value();
  EXPECT_EQ(tel.scheme(), "tel");
  // Without "//" there is no host, and everything after the scheme's colon is the path.
  EXPECT_FALSE(tel.host());
  EXPECT_EQ(tel.path(), "+81 3-1234-5678");

  auto relative = URL::parse("index.html?x#y").value();
  EXPECT_EQ(relative.scheme(), "");
  EXPECT_EQ(relative.path(), "index.html");

  EXPECT_FALSE(URL::parse("http://[::1"));
  EXPECT_FALSE(URL::parse("http://a/%zz"));
  EXPECT_EQ(URL::parse("http://a/").value().lastPathComponent(), "/");
  // A leading dot marks a hidden file and does not start an extension.
  EXPECT_EQ(URL::parse("http://a/.hidden").value().pathExtension(), "");
}

TEST(URL, ResolvesReferences) {
  auto base = URL::parse("http://a/b/c/d;p?q").value();
  // The base's last segment "d;p" is dropped before a relative path is joined to "/b/c/". The last
  // case climbs three levels from a directory two deep, and the surplus ".." is discarded at the
  // root. A lone query or fragment keeps "d;p", and a lone fragment keeps the base's query too.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},   {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},         {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"../g", "http://a/b/g"},   {"../../../g", "http://a/g"},
  };
  for (const auto& [ref, expected] : cases) {
    auto r = URL::parse(ref, base);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(r->absoluteString(), expected) << ref;
  }
}

TEST(URL, FileURLs) {
  auto u = URL::fileURL("/tmp/a b/ü.txt").value();
  EXPECT_TRUE(u.isFileURL());
  EXPECT_EQ(u.absoluteString(), "file:///tmp/a%20b/%C3%BC.txt");
  EXPECT_EQ(u.filePath(), "/tmp/a b/ü.txt");
  // Only absolute paths can become file URLs.
  EXPECT_FALSE(URL::fileURL("relative/path"));
  EXPECT_EQ(URL::parse("http://x/y").value().filePath(), "");
  // A query or fragment is not part of the file's name.
  EXPECT_EQ(URL::parse("file:///www/error.html?error=a%20b/c#top").value().filePath(), "/www/error.html");
}

TEST(URL, PercentEncoding) {
  EXPECT_EQ(percentEncode("+81 3-1234-5678", URLCharacterSet::Query), "+81%203-1234-5678");
  // The set decides what is escaped: "/" survives in a path while ";" and "?" do not, yet "?" is
  // left alone in a fragment.
  EXPECT_EQ(percentEncode("a;b?c/d", URLCharacterSet::Path), "a%3Bb%3Fc/d");
  EXPECT_EQ(percentEncode("a#b?", URLCharacterSet::Fragment), "a%23b?");
  EXPECT_EQ(percentEncode("ü", URLCharacterSet::Unreserved), "%C3%BC");
  EXPECT_EQ(percentDecode("%C3%BC%20x").value(), "ü x");
  EXPECT_FALSE(percentDecode("%"));
  EXPECT_FALSE(percentDecode("%4"));
  EXPECT_FALSE(percentDecode("%zz"));
  EXPECT_FALSE(percentDecode("%FF"));  // not UTF-8
}
