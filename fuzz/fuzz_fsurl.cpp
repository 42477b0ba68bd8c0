// Fuzz target "fsurl": file-system URLs as script names them
// ("lmrfile://localhost/persistent/dir/a.txt", "assets-library://asset/...?id=1").
// Besides not crashing: the full path read is in its one spelling, a full path
// made into a URL reads back the same, and a directory-backed file system maps
// no URL outside its root.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"
#include "plugins/file/LMRFilesystemURL.h"
#include "plugins/file/LMRLocalFilesystem.h"

namespace {

constexpr std::string_view kRoot = "/fuzz-root/Documents";

#define check(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "fuzz_fsurl: not so: %s\n", #condition); \
      std::abort();                                                   \
    }                                                                 \
  } while (false)

bool insideRoot(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // the system would stop reading there
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal == kRoot || (normal.size() > kRoot.size() && normal.compare(0, kRoot.size(), kRoot) == 0 &&
                             normal[kRoot.size()] == '/');
}

void checkURL(const LMRFilesystemURL& url, const LMRLocalFilesystem& fileSystem) {
  const std::string& full = url.fullPath();
  const std::string path = full.substr(0, full.find('?'));
  if (auto mapped = fileSystem.filesystemPathForURL(url)) check(insideRoot(*mapped));
  if (!url.url() || url.url()->scheme() != kLMRFilesystemURLPrefix) return;
  check(url.fileSystemName().find('/') == std::string::npos);
  check(path.empty() || (path.front() == '/' && path != "/" && LMRLexicalPath(path) == path));
  // The file system's own URL for the full path reads back as the same item.
  if (!path.empty() && full.find('?') == std::string::npos) {
    if (auto again = fileSystem.URLforFullPath(full)) {
      check(again->fileSystemName() == fileSystem.name());
      check(again->fullPath() == full);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LMRLocalFilesystem fileSystem("persistent", std::string(kRoot));
  std::string_view text(reinterpret_cast<const char*>(data), size);

  checkURL(LMRFilesystemURL(text), fileSystem);
  // As the file plugin takes a URL from script: escaping normalised first.
  std::string normalised =
      lumora::percentEncode(lumora::percentDecode(text).value_or(std::string(text)), lumora::URLCharacterSet::Query);
  checkURL(LMRFilesystemURL(normalised), fileSystem);
  // The text as a full path below the file system's root.
  std::string full(text);
  checkURL(LMRFilesystemURL(std::string("lmrfile://localhost/persistent/") + full), fileSystem);
  if (auto mapped = fileSystem.filesystemPathForFullPath(full)) check(insideRoot(*mapped));
  const std::string lexical = LMRLexicalPath(full);
  check(LMRLexicalPath(lexical) == lexical);
  return 0;
}
