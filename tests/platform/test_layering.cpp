// The layers' arrows point down: no source includes a header of a layer above its own,
// neither among src/'s layers nor among the folders of src/platform/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Each folder with the folders it may include (besides its own).
const std::map<std::string, std::vector<std::string>> kMayInclude = {
    {"platform/foundation", {}},
    {"platform/net", {"platform/foundation"}},
    {"platform/uikit", {"platform/foundation"}},
    {"platform/webkit", {"platform/foundation", "platform/uikit"}},
    {"platform/firebase", {"platform/foundation", "platform/net"}},
    {"platform/services", {"platform/foundation", "platform/uikit"}},
    {"platform/sim",
     {"platform/foundation", "platform/net", "platform/uikit", "platform/webkit", "platform/firebase",
      "platform/services"}},
    {"bridge", {"platform"}},
    {"webview", {"platform", "bridge"}},
    {"localserver", {"platform", "bridge", "webview"}},
    {"plugins", {"platform", "bridge", "webview", "localserver"}},
    {"app", {"platform", "bridge", "webview", "localserver", "plugins"}},
};

// The folder of kMayInclude that holds `relative` (a path below src/), or "".
std::string folderOf(const std::string& relative) {
  // The slash added to each key keeps a folder from claiming a neighbour whose name merely starts
  // the same: "platform/network/x.h" does not belong to "platform/net". The longest matching key
  // wins, so a key nested inside another would keep its own files.
  std::string best;
  for (const auto& [folder, allowed] : kMayInclude) {
    if (relative.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
  }
  return best;
}

// `from` must be a key of kMayInclude, or at() throws. Allowed entries are prefixes and need not
// be keys themselves: from "bridge", "platform/net/x.h" passes through the entry "platform", while
// from "platform/net", "platform/uikit/x.h" matches nothing and is refused.
bool allowed(const std::string& from, const std::string& included) {
  const std::string to = folderOf(included);
  // An include that lies in no listed folder, such as a bare "x.h", is outside the rule and
  // passes.
  if (to.empty() || to == from || included.rfind(from + "/", 0) == 0) return true;
  for (const auto& folder : kMayInclude.at(from)) {
    if (included.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(Layering, IncludesPointDown) {
  const std::filesystem::path src = std::filesystem::path(LUMORA_SOURCE_DIR) / "src";
  // Only quoted includes count. The anchor at the line's start leaves out one that stands behind a
  // `//`.
  const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    // generic_string gives forward slashes on every platform, as the keys of kMayInclude have
    // them.
    const std::string relative = entry.path().lexically_relative(src).generic_string();
    const std::string from = folderOf(relative);
    if (from.empty()) continue;
    ++scanned;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch match;
      if (std::regex_search(line, match, include) && !allowed(from, match[1].str())) {
        ADD_FAILURE() << relative << ":" << number << " (" << from << ") includes " << match[1].str();
      }
    }
  }
  // Without this floor the test would also pass when it had scanned next to nothing.
  EXPECT_GT(scanned, 100u) << "the sources were not found under " << src;
}
