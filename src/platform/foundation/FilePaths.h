// Path helpers that work on the text of paths alone (no file system access).
#pragma once

#include <optional>
#include <string>

namespace lumora {

// Where `file` lies inside `folder`: its path relative to the folder ("img/a.png"),
// once both are taken lexically ("." and ".." resolved, repeated and trailing
// slashes ignored). Nothing when `file` is the folder itself, lies outside it (such
// as "/www/../secret"), or holds a NUL byte. Both should be absolute, or both
// relative to the same folder; symbolic links are not followed.
std::optional<std::string> pathInsideFolder(const std::string& folder, const std::string& file);

}  // namespace lumora
