// The folders of the device that belong to the running app: its container (Documents,
// Library, tmp...) and its bundle. What an app may name by an absolute path of its own
// ("/_app_file_" requests) must lie in one of them.
#pragma once

#include <optional>
#include <string>

namespace lumora {

struct FolderAndPath {
  std::string folder;    // the app's container or its bundle
  std::string relative;  // the path inside it ("" for the folder itself)
};

// Where the absolute `path` lies among the app's folders (the innermost when one holds
// the other), judged on the text once "." and ".." are applied; nothing when it lies
// in neither. Links inside are for the caller to resolve beneath the folder.
std::optional<FolderAndPath> appFolderHolding(const std::string& path);

}  // namespace lumora
