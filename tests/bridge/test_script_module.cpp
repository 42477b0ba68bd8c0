// Runs the script module's own tests (tests/bridge/lumora_js.test.cjs) and those of the
// scripts native code runs (embedded_js.test.cjs) with node, and checks what the module
// and the native side must agree on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "bridge/LMRCommandQueue.h"

namespace {

// Runs `command` in a shell; its output, or nothing when it failed.
std::optional<std::string> run(const std::string& command, std::string* failure) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  *failure = output;
  return std::nullopt;
}

bool haveNode() { return std::system("command -v node >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ScriptModule, NodeTestsPass) {
  if (!haveNode()) GTEST_SKIP() << "node is not installed";
  std::string failure;
  EXPECT_TRUE(run("node --test " LUMORA_SOURCE_DIR "/tests/bridge/lumora_js.test.cjs " LUMORA_SOURCE_DIR
                  "/tests/bridge/embedded_js.test.cjs",
                  &failure))
      << failure;
}

// Commands that script returns as an answer form one batch, at most as long as the
// module's limit; the queue decodes shorter batches than its threshold at once, in
// order with the messages that follow.
TEST(ScriptModule, AnswersStayShorterThanWhatTheQueueDecodesInTheBackground) {
  if (!haveNode()) GTEST_SKIP() << "node is not installed";
  std::string failure;
  auto output = run(
      "node -e \"const w = {}; new Function('window', require('fs').readFileSync('" LUMORA_SOURCE_DIR
      "/js/lumora.js', 'utf8'))(w); console.log(w.lumora.require('lumora/exec').answerLimit)\"",
      &failure);
  ASSERT_TRUE(output) << failure;
  std::size_t limit = std::stoul(*output);
  EXPECT_GT(limit, 0u);
  EXPECT_LT(limit, LMRCommandQueue::kBackgroundDecodeThreshold);
}
