// Signing in from a real page in `lumora run`: sign up, the state event, a reload
// that finds the user still signed in, and the next start of the app that finds the
// user again and signs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/RunningApp.h"

namespace {

constexpr const char* kAuthPage = R"(<script>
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

// Each run of the app ends once the page has said its last line, whatever time the
// sign-up takes on a busy machine.
class AuthE2E : public lumora::test::LumoraAppTest {
 protected:
  // Starts the app, waits for every one of `lines`, then ends it; the lines it printed.
  std::vector<std::string> runUntil(const std::vector<std::string>& lines) {
    auto running = start({});
    for (const auto& line : lines) {
      EXPECT_GE(running->waitForLine(line, 0, std::chrono::seconds(60)), 0) << line << "\n" << running->transcript();
    }
    EXPECT_EQ(sim("app terminate").status, 0);
    EXPECT_EQ(running->waitForExit(), 0) << running->transcript();
    return running->lines();
  }
};

TEST_F(AuthE2E, SignUpSurvivesAReloadAndARestartThenSignsOut) {
  createApp("Auth", "org.lumora.authe2e", kAuthPage);
  ASSERT_FALSE(HasFatalFailure());
  runUntil({"[log] signed out at load", "[log] sign up true", "[log] state event true",
            "[log] still signed in after reload as e2e@example.com"});
  auto second = runUntil({"[log] signed in at start as e2e@example.com", "[log] state event false",
                          "[log] signed in after sign out: false"});
  EXPECT_EQ(std::count(second.begin(), second.end(), "[log] signed out at load"), 0);
}

}  // namespace
