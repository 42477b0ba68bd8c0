/*
 * Splits a parsed URL into a file system name and a full path, and joins the two again. The text
 * constructor hands over to the URL constructor, which cuts the path with LMRPathComponents and
 * normalises it with LMRLexicalPath. A URL in neither known form keeps its parsed URL but leaves
 * both parts empty.
 */
#include "plugins/file/LMRFilesystemURL.h"

#include <vector>

std::vector<std::string> LMRPathComponents(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty pieces are skipped, so "/a//b/" gives "a" and "b"; a start past the size ends the loop.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string LMRLexicalPath(const std::string& path) {
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  for (const auto& c : LMRPathComponents(path)) {
    if (c == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

LMRFilesystemURL::LMRFilesystemURL(std::string_view text) {
  if (auto parsed = lumora::URL::parse(text)) *this = LMRFilesystemURL(*parsed);
}

LMRFilesystemURL::LMRFilesystemURL(const lumora::URL& url) : url_(url) {
  const std::string& scheme = url.scheme();
  if (scheme == kLMRFilesystemURLPrefix && url.host() == std::optional<std::string>("localhost")) {
    // The decoded path without trailing separators ("/persistent/" reads "/persistent").
    std::string path = url.path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The file system's name is the first component below the root.
    auto components = LMRPathComponents(path);
    std::size_t first = !path.empty() && path.front() == '/' ? 0 : 1;
    if (components.size() > first) fileSystemName_ = components[first];
    std::string full = path;
    if (url.query()) full += "?" + *url.query();
    // Searching from index 1 passes over the leading slash: "/persistent/dir/a.txt" is cut at
    // index 11 and leaves "/dir/a.txt".
    std::size_t slash = full.size() > 1 ? full.find('/', 1) : std::string::npos;
    fullPath_ = slash == std::string::npos ? std::string() : full.substr(slash);
    // One spelling per item: "//" and "." go ("/./a//b" reads "/a/b", "/." the root).
    // ".." stays for the file system to judge. The query is left as written.
    std::size_t query = fullPath_.find('?');
    std::string clean = LMRLexicalPath(fullPath_.substr(0, query));
    if (clean == "/") clean.clear();
    fullPath_ = query == std::string::npos ? clean : clean + fullPath_.substr(query);
  } else if (scheme == "assets-library") {
    fileSystemName_ = "assets-library";
    // The 14 characters of the scheme plus ":" and one "/" make 16, so the second slash stays and
    // begins the full path: "/asset/asset.JPG?id=1&ext=JPG".
    constexpr std::size_t kPrefix = std::string_view("assets-library").size() + 2;
    const std::string& text = url.absoluteString();
    fullPath_ = text.size() > kPrefix ? text.substr(kPrefix) : std::string();
  }
}

// Uses the current name and path, not the stored URL, so changes made through the setters show
// here.
std::string LMRFilesystemURL::absoluteURL() const {
  return std::string(kLMRFilesystemURLPrefix) + "://localhost/" + fileSystemName_ + fullPath_;
}
