// URLs: parsing (absolute URLs and relative references), their parts, resolution
// against a base (RFC 3986), file URLs, and percent-encoding. Parsing is GLib's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

class URL {
 public:
  // Parses absolute URLs and relative references ("index.html", "/a?b").
  // Nothing comes back for text that is not a URI reference.
  static std::optional<URL> parse(std::string_view text);
  // Resolves `reference` against `base`.
  static std::optional<URL> parse(std::string_view reference, const URL& base);
  // A file URL for an absolute path (percent-encoded as needed).
  static std::optional<URL> fileURL(const std::string& absolutePath);

  // The text the URL was made from (resolved text for resolved URLs).
  const std::string& absoluteString() const { return text_; }
  // The scheme as written (empty for a relative reference).
  const std::string& scheme() const { return scheme_; }
  // The host, absent when the URL has none or an empty one.
  std::optional<std::string> host() const;
  // The port, absent when none was written.
  std::optional<int> port() const;
  // The path, percent-decoded (the encoded form when it does not decode).
  std::string path() const;
  const std::string& encodedPath() const { return path_; }
  // Query and fragment as written (still percent-encoded), absent when none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "css" for ".../app.css"; empty when the last component has no dot.
  std::string pathExtension() const;
  // The last path component, decoded ("/" for the root path).
  std::string lastPathComponent() const;

  bool isFileURL() const;
  // The local path of a file URL; empty for other URLs.
  std::string filePath() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::optional<std::string> userinfo_;
  std::optional<std::string> host_;
  int port_ = -1;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The sets of characters that percent-encoding leaves as they are.
enum class URLCharacterSet {
  Query,     // unreserved, sub-delimiters, ":", "@", "/", "?"
  Path,      // unreserved, sub-delimiters but ";", ":", "@", "/"
  Fragment,  // unreserved, sub-delimiters, ":", "@", "/", "?"
  Host,      // unreserved, sub-delimiters, ":", "[", "]"
  Unreserved // letters, digits, "-", ".", "_", "~"
};

// Encodes every byte outside `allowed` as %XX (upper-case hexadecimal digits).
std::string percentEncode(std::string_view text, URLCharacterSet allowed);
// Decodes %XX sequences; nothing comes back for a malformed sequence or for
// bytes that are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace lumora
