// A file-system URL: which registered file system an item lives in and its full
// path there. Two forms are understood:
//
//   lmrfile://localhost/<file system name>/<full path>   e.g. lmrfile://localhost/persistent/dir/a.txt
//   assets-library://asset/asset.JPG?id=1&ext=JPG         (file system "assets-library")
//
// The full path begins with "/" or is empty for the file system's root; it is kept in
// one spelling (no "//", no "." components; see LMRLexicalPath). Any other URL
// gives an empty name and an empty full path. Values are copied, never shared, so a
// URL handed to a background task is that task's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"

class LMRFilesystemURL {
 public:
  LMRFilesystemURL() = default;
  explicit LMRFilesystemURL(const lumora::URL& url);
  // Text that is not a URL gives an empty file-system URL without `url`.
  explicit LMRFilesystemURL(std::string_view text);

  static LMRFilesystemURL fileSystemURLWithURL(const lumora::URL& url) { return LMRFilesystemURL(url); }
  static LMRFilesystemURL fileSystemURLWithString(std::string_view text) { return LMRFilesystemURL(text); }

  // The URL that was parsed; nothing when the text was not a URL.
  const std::optional<lumora::URL>& url() const { return url_; }
  const std::string& fileSystemName() const { return fileSystemName_; }
  const std::string& fullPath() const { return fullPath_; }
  void setFileSystemName(std::string name) { fileSystemName_ = std::move(name); }
  void setFullPath(std::string path) { fullPath_ = std::move(path); }

  // "lmrfile://localhost/<name><full path>".
  std::string absoluteURL() const;

 private:
  std::optional<lumora::URL> url_;
  std::string fileSystemName_;
  std::string fullPath_;
};

// The scheme of file-system URLs.
inline constexpr std::string_view kLMRFilesystemURLPrefix = "lmrfile";

// The non-empty components of a "/"-separated path, in order.
std::vector<std::string> LMRPathComponents(const std::string& path);
// The path with repeated separators collapsed and "." components dropped, without a
// trailing separator; ".." components stay. "/a/./b//c/" gives "/a/b/c", "/." gives "/".
std::string LMRLexicalPath(const std::string& path);
