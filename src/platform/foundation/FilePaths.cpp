#include "platform/foundation/FilePaths.h"

#include <filesystem>

namespace lumora {
namespace {

std::filesystem::path normalized(const std::string& text) {
  std::filesystem::path path = std::filesystem::path(text).lexically_normal();
  // "/a/b/" keeps an empty last element; it names the same folder as "/a/b".
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

}  // namespace

std::optional<std::string> pathInsideFolder(const std::string& folder, const std::string& file) {
  if (folder.find('\0') != std::string::npos || file.find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path inside = normalized(file).lexically_relative(normalized(folder));
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return inside.string();
}

}  // namespace lumora
