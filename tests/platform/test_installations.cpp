// The offline installations client: ids in the service's form, kept across
// launches; signed tokens refreshed when forced or expired; deletion makes a new id
// and announces it.
#include <gtest/gtest.h>

#include <set>

#include "platform/firebase/Installations.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TempDir.h"

using lumora::firebase::InstallationsAuthToken;
using lumora::firebase::LocalInstallations;

namespace {

// Relies on the completion running before installationID returns: it writes to a local by
// reference, and the id is returned straight afterwards.
std::string idOf(LocalInstallations& installations) {
  std::string id;
  installations.installationID([&](std::optional<std::string> value, std::optional<std::string> error) {
    EXPECT_FALSE(error);
    id = value.value_or("");
  });
  return id;
}

// Like idOf, needs the completion to run at once. If no token is given, the empty one is returned.
InstallationsAuthToken tokenOf(LocalInstallations& installations, bool force) {
  InstallationsAuthToken token{};
  installations.authTokenForcingRefresh(force, [&](auto value, auto error) {
    EXPECT_FALSE(error);
    if (value) token = *value;
  });
  return token;
}

TEST(InstallationsTest, IdsHaveTheServiceFormSeventeenBytesBeginningWith0111) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string fid = LocalInstallations::makeFID();
    ASSERT_EQ(fid.size(), 22u) << fid;
    ASSERT_TRUE(LocalInstallations::isValidFID(fid)) << fid;
    // The first base64url character holds the top six bits. With the leading 0111 these are 011100
    // to 011111, or 28 to 31, which are c, d, e and f. The 22 characters carry 132 of the 136 bits
    // in 17 bytes.
    ASSERT_NE(std::string("cdef").find(fid[0]), std::string::npos) << fid;
    seen.insert(fid);
  }
  EXPECT_EQ(seen.size(), 200u);
  // In turn: empty, too short, a wrong first character, a "+" that base64url does not have, and
  // one character too many.
  for (const char* bad : {"", "abc", "aAAAAAAAAAAAAAAAAAAAAA", "cAAAAAAAAAAAAAAAAAAAA+", "cAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_FALSE(LocalInstallations::isValidFID(bad)) << bad;
  }
}

TEST(InstallationsTest, TheIdAndTokenPersistAndDeletionAnnouncesANewId) {
  lumora::test::TempDir dir;
  const std::string state = dir.file("Firebase/installations.json");
  int announced = 0;
  auto& center = lumora::NotificationCenter::defaultCenter();
  auto observer = center.addObserver(this, lumora::firebase::kInstallationIDDidChangeNotification, nullptr,
                                     [&](const lumora::Notification&) { ++announced; });
  std::string first;
  InstallationsAuthToken token;
  {
    LocalInstallations installations(state, "1:123:ios:abc");
    first = idOf(installations);
    // Making the first id counts as a change. Reading it back from the file does not, so the count
    // is still 1 after the later launches.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(idOf(installations), first);
    token = tokenOf(installations, false);
    auto claims = installations.verifiedClaims(token.authToken);
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["fid"], first);
    EXPECT_EQ((*claims)["appId"], "1:123:ios:abc");
    // iat is in seconds and the expiry in milliseconds, hence the factor of 1000.
    EXPECT_GT(token.expirationMillis, (*claims)["iat"].get<std::int64_t>() * 1000);
    // A changed byte breaks the signature.
    std::string forged = token.authToken;
    // Choosing between A and B makes sure that the character really changes.
    forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(installations.verifiedClaims(forged));
  }
  {
    // A stored token past its expiry is replaced when asked for.
    auto stored = lumora::parseJson(dir.read("Firebase/installations.json")).value();
    // 1000 falls at the very start of 1970, long past. The file is edited before the next client
    // is made, so that client starts from the expired token.
    stored["expires"] = 1000;
    dir.write("Firebase/installations.json", stored.dump());
    LocalInstallations expired(state);
    EXPECT_NE(tokenOf(expired, false).authToken, token.authToken);
    token = tokenOf(expired, false);
  }
  LocalInstallations again(state);
  EXPECT_EQ(idOf(again), first);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(tokenOf(again, false).authToken, token.authToken);
  // Comes after the unforced request, since a refresh replaces the current token. token keeps the
  // older one for the check after deletion.
  EXPECT_NE(tokenOf(again, true).authToken, token.authToken);

  // Starts with a value, so the check below passes only if the completion ran and reported no
  // error.
  std::optional<std::string> error = "not called";
  again.deleteInstallation([&](std::optional<std::string> e) { error = e; });
  EXPECT_FALSE(error);
  // The count goes up before the new id is asked for, so the deletion itself makes the
  // announcement.
  EXPECT_EQ(announced, 2);
  const std::string second = idOf(again);
  EXPECT_NE(second, first);
  EXPECT_TRUE(LocalInstallations::isValidFID(second));
  EXPECT_FALSE(again.verifiedClaims(token.authToken)) << "the old installation's token no longer holds";
  // The center is shared by the whole process and the observer refers to a local counter, so it
  // must not outlive this test.
  center.removeObserver(observer);
}

}  // namespace
