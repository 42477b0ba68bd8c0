/*
 * Tests a path against the roots of the current container and the main bundle, skipping whichever
 * is not set.
 */
#include "platform/foundation/AppFiles.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FilePaths.h"

namespace lumora {

std::optional<FolderAndPath> appFolderHolding(const std::string& path) {
  std::optional<FolderAndPath> best;
  auto consider = [&](const std::string& folder) {
    if (folder.empty()) return;
    auto inside = pathInsideFolder(folder, path);
    // With both folders holding the path, the longer name is the inner one, whatever the order of
    // the calls.
    if (inside && (!best || folder.size() > best->folder.size())) best = FolderAndPath{folder, *inside};
  };
  if (auto container = AppContainer::current()) consider(container->root());
  if (auto bundle = Bundle::mainBundle()) consider(bundle->bundlePath());
  return best;
}

}  // namespace lumora
