// An installed lumora: `cmake --install` of this build into a temporary prefix, then
// the installed program creates an app and runs it with no LUMORA_HOME set and far
// from the source tree, finding its template and script modules in PREFIX/share/lumora.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using lumora::test::shellQuoted;

namespace {

TEST(InstalledLumora, CreatesAndRunsAnAppWithoutLumoraHome) {
  if (!fs::exists(std::string(LUMORA_BINARY_DIR) + "/src/lumora")) GTEST_SKIP() << "the lumora program is not built";
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  lumora::test::TempDir dir;
  const std::string prefix = dir.file("prefix");
  auto installed = lumora::test::runCommand("cmake --install " + shellQuoted(LUMORA_BINARY_DIR) + " --prefix " +
                                            shellQuoted(prefix) + " 2>&1");
  ASSERT_EQ(installed.status, 0) << installed.out;
  const std::string program = prefix + "/bin/lumora";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(prefix + "/share/lumora/templates/app/config.xml"));
  EXPECT_TRUE(fs::exists(prefix + "/share/lumora/js/lumora.js"));

  // From a folder of its own, so nothing is found relative to the working directory.
  const std::string run = "cd " + shellQuoted(dir.path()) + " && env -u LUMORA_HOME timeout 120 " +
                          shellQuoted(program) + " ";
  auto created = lumora::test::runCommand(run + "create Hello --id org.lumora.installed 2>&1");
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_EQ(created.out, "created Hello; start it with: lumora run Hello\n");
  EXPECT_TRUE(fs::exists(dir.file("Hello/www/lumora.js")));

  auto ran = lumora::test::runCommand(run + "run Hello --data-dir data --quit-after 0.5 2>&1");
  EXPECT_EQ(ran.status, 0) << ran.out;
}

}  // namespace
