// Cookies and website data of a data store.
#include "webkit_fixture.h"

namespace lumora::webkit::test {
namespace {

// Runs a non-persistent data store through setting, listing, deleting and clearing cookies,
// waiting for each asynchronous answer before the next step. The helper turns the listing callback
// into a plain return value by pumping the main loop; its optional tells an empty answer from none
// yet, and a timeout records a failure and returns an empty list.
std::vector<HTTPCookie> allCookies(WebsiteDataStore& store) {
  std::optional<std::vector<HTTPCookie>> cookies;
  store.getAllCookies([&](std::vector<HTTPCookie> result) { cookies = std::move(result); });
  EXPECT_TRUE(dispatch::pumpUntil([&] { return cookies.has_value(); }, kPageTimeout));
  return cookies.value_or(std::vector<HTTPCookie>{});
}

TEST(WebsiteDataStore, CookiesCanBeListedDeletedAndCleared) {
  auto store = WebsiteDataStore::nonPersistentDataStore();
  EXPECT_FALSE(store->isPersistent());
  bool done = false;
  store->setCookie(HTTPCookie{"session", "1", "example.com", "/", std::nullopt}, [&] { done = true; });
  ASSERT_TRUE(dispatch::pumpUntil([&] { return done; }, kPageTimeout));
  // The flag is shared by the calls, so it must be reset before each one or the next wait would
  // end at once.
  done = false;
  store->setCookie(HTTPCookie{"kept", "2", "example.com", "/", 4102444800.0}, [&] { done = true; });
  ASSERT_TRUE(dispatch::pumpUntil([&] { return done; }, kPageTimeout));

  auto cookies = allCookies(*store);
  ASSERT_EQ(cookies.size(), 2u);
  for (const auto& cookie : cookies) {
    // Only the cookie stored without an expiry date may count as session-only.
    EXPECT_EQ(cookie.isSessionOnly(), cookie.name == "session") << cookie.name;
    if (cookie.name == "session") {
      done = false;
      store->deleteCookie(cookie, [&] { done = true; });
      ASSERT_TRUE(dispatch::pumpUntil([&] { return done; }, kPageTimeout));
    }
  }
  cookies = allCookies(*store);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "kept");
  EXPECT_EQ(cookies[0].expiresDate, 4102444800.0);

  // Stays empty until the callback runs, so a reported failure is not mistaken for a missing
  // answer.
  std::optional<bool> cleared;
  store->removeAllData([&](bool ok) { cleared = ok; });
  ASSERT_TRUE(dispatch::pumpUntil([&] { return cleared.has_value(); }, kPageTimeout));
  EXPECT_TRUE(*cleared);
  EXPECT_TRUE(allCookies(*store).empty());
}

}  // namespace
}  // namespace lumora::webkit::test
