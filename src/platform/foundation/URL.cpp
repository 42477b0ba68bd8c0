/*
 * Splits URL text with GLib and keeps the full text next to its still-encoded parts, from which
 * the accessors derive decoded or shortened forms on request. Resolving against a base and
 * building a file URL both produce text first and hand it to the one-argument parse, so text and
 * parts come from the same string. The path accessors build on one another: the extension comes
 * from the last component, and that from the decoded path. Percent-coding works byte by byte and
 * needs no URL object.
 */
#include "platform/foundation/URL.h"

#include <glib.h>

#include <memory>

namespace lumora {

namespace {

// ENCODED keeps the parts percent-encoded, so an escaped delimiter such as %2F stays apart from a
// real one; NON_DNS extends that to the host.
constexpr GUriFlags kParseFlags =
    static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_HAS_PASSWORD);

// Takes ownership of a GLib string: copies it and frees the original. Null stays distinct from
// empty, which is how "a?" (empty query) differs from "a" (no query).
std::optional<std::string> take(char* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

bool isUnreserved(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// '%' is in none of the sets, so text that is already encoded is encoded again: "%20" becomes
// "%2520".
bool allowedIn(unsigned char c, URLCharacterSet set) {
  if (isUnreserved(c)) return true;
  switch (set) {
    case URLCharacterSet::Unreserved:
      return false;
    case URLCharacterSet::Query:
    case URLCharacterSet::Fragment:
      return isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?';
    case URLCharacterSet::Path:
      return (isSubDelimiter(c) && c != ';') || c == ':' || c == '@' || c == '/';
    case URLCharacterSet::Host:
      return isSubDelimiter(c) || c == ':' || c == '[' || c == ']';
  }
  return false;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  std::string input(text);
  // GLib reads up to the first NUL, so the parts would cover only the front of the text while
  // text_ held all of it.
  if (input.find('\0') != std::string::npos) return std::nullopt;
  char *scheme = nullptr, *userinfo = nullptr, *host = nullptr, *path = nullptr, *query = nullptr,
       *fragment = nullptr;
  int port = -1;
  if (!g_uri_split(input.c_str(), kParseFlags, &scheme, &userinfo, &host, &port, &path, &query,
                   &fragment, nullptr)) {
    return std::nullopt;
  }
  URL url;
  url.text_ = std::move(input);
  url.scheme_ = take(scheme).value_or("");
  url.userinfo_ = take(userinfo);
  url.host_ = take(host);
  url.port_ = port;
  url.path_ = take(path).value_or("");
  url.query_ = take(query);
  url.fragment_ = take(fragment);
  return url;
}

std::optional<URL> URL::parse(std::string_view reference, const URL& base) {
  std::string ref(reference);
  if (base.scheme_.empty()) return std::nullopt;
  char* resolved = g_uri_resolve_relative(base.text_.c_str(), ref.c_str(), kParseFlags, nullptr);
  if (!resolved) return std::nullopt;
  auto text = take(resolved);
  return parse(*text);
}

std::optional<URL> URL::fileURL(const std::string& absolutePath) {
  char* text = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
  if (!text) return std::nullopt;
  return parse(*take(text));
}

std::optional<std::string> URL::host() const {
  if (!host_ || host_->empty()) return std::nullopt;
  return host_;
}

std::optional<int> URL::port() const {
  if (port_ < 0) return std::nullopt;
  return port_;
}

std::string URL::path() const { return percentDecode(path_).value_or(path_); }

std::string URL::lastPathComponent() const {
  std::string p = path();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // The loop above leaves a lone "/" standing, so the root is returned whole; "/css/app.css/"
  // loses its final slash and gives "app.css".
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  auto dot = last.rfind('.');
  // No extension for "README", ".profile" or "name."; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

bool URL::isFileURL() const { return g_ascii_strcasecmp(scheme_.c_str(), "file") == 0; }

std::string URL::filePath() const {
  if (!isFileURL()) return {};
  // GLib would keep a query or fragment as part of the file's name.
  if (text_.find_first_of("?#") != std::string::npos) return this->path();
  char* path = g_filename_from_uri(text_.c_str(), nullptr, nullptr);
  if (path) return *take(path);
  // GLib refuses some forms ("file:/x"); fall back to the decoded path.
  return this->path();
}

std::string percentEncode(std::string_view text, URLCharacterSet allowed) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (allowedIn(c, allowed)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: for 0xC3, c >> 4 is 12 ('C') and c & 15 is 3,
      // giving "%C3".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '+' is copied like other characters, not turned into a space.
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%4" fails as 2 >= 2, while "%41" passes and gives 4 * 16 + 1 =
    // 65, 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = g_ascii_xdigit_value(text[i + 1]);
    int lo = g_ascii_xdigit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // With an explicit length GLib also rejects NUL bytes, so "%00" does not decode.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

}  // namespace lumora
