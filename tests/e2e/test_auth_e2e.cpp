// Signing in from a real page in `lumora run`: sign up, the state event, a reload
// that finds the user still signed in, and the next start of the app that finds the
// user again and signs out.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/src/lumora";
using lumora::test::shellQuoted;

constexpr const char* kPage = R"(<script>
document.addEventListener('deviceready', function () {
  var P = window.FirebasePlugin;
  var fail = function (e) { console.log('failed: ' + JSON.stringify(e)); };
  P.registerAuthStateChangeListener(function (signedIn) {
    console.log('state event ' + signedIn);
    if (signedIn && !sessionStorage.getItem('signedUp')) {
      sessionStorage.setItem('signedUp', '1');
      location.reload();
    }
  });
  P.isUserSignedIn(function (signedIn) {
    if (!signedIn) {
      console.log('signed out at load');
      P.createUserWithEmailAndPassword('e2e@example.com', 'secret-e2e', function (r) { console.log('sign up ' + r); }, fail);
      return;
    }
    P.getCurrentUser(function (user) {
      if (sessionStorage.getItem('signedUp')) {
        console.log('still signed in after reload as ' + user.email);
        return;
      }
      console.log('signed in at start as ' + user.email);
      P.signOutUser(function () {
        P.isUserSignedIn(function (s) { console.log('signed in after sign out: ' + s); });
      }, fail);
    }, fail);
  }, fail);
});
</script>)";

std::string run(const std::string& arguments, const lumora::test::TempDir& dir) {
  auto outcome = lumora::test::runCommand("timeout 120 " + shellQuoted(kLumora) + " " + arguments + " 2>" +
                                          shellQuoted(dir.file("stderr.txt")));
  EXPECT_EQ(outcome.status, 0) << dir.read("stderr.txt");
  return outcome.out;
}

bool has(const std::string& out, const std::string& line) {
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

TEST(AuthE2E, SignUpSurvivesAReloadAndARestartThenSignsOut) {
  if (!fs::exists(kLumora)) GTEST_SKIP() << "the lumora program is not built";
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  lumora::test::TempDir dir;
  const std::string app = dir.file("Auth");
  run("create " + shellQuoted(app) + " --id org.lumora.authe2e --name Auth", dir);
  std::string page = dir.read("Auth/www/index.html");
  page.insert(page.find("</body>"), kPage);
  dir.write("Auth/www/index.html", page);
  const std::string runArgs = "run " + shellQuoted(app) + " --data-dir " + shellQuoted(dir.file("data")) + " --quit-after 6";

  const std::string first = run(runArgs, dir);
  for (const char* line : {"[log] signed out at load", "[log] sign up true", "[log] state event true",
                           "[log] still signed in after reload as e2e@example.com"}) {
    EXPECT_TRUE(has(first, line)) << line << "\n" << first;
  }

  const std::string second = run(runArgs, dir);
  for (const char* line : {"[log] signed in at start as e2e@example.com", "[log] state event false",
                           "[log] signed in after sign out: false"}) {
    EXPECT_TRUE(has(second, line)) << line << "\n" << second;
  }
  EXPECT_FALSE(has(second, "[log] signed out at load")) << second;
}

}  // namespace
