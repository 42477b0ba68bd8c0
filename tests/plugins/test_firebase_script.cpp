// Runs the Firebase script module's own tests (tests/plugins/firebase_plugin_js.test.cjs)
// with node.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs `command` in a shell; true when it succeeded, its output in `output`.
bool run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output->append(buffer.data(), n);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(FirebaseScriptModule, NodeTestsPass) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string output;
  EXPECT_TRUE(run("node --test " LUMORA_SOURCE_DIR "/tests/plugins/firebase_plugin_js.test.cjs", &output)) << output;
}
