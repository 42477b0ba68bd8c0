/*
 * Wraps a WebKit network session and turns WebKit's asynchronous C calls into C++ completions. The
 * factories only record a kind and folders; session() obtains the session on first need, and the
 * data and cookie operations reach their managers through it. Each operation moves its completion
 * to the heap, and WebKit hands that pointer to the callback, which takes ownership, finishes the
 * call and runs the completion unless it is empty. Cookies are converted by copying, so callers
 * receive no libsoup objects.
 */
#include "platform/webkit/WebsiteDataStore.h"

#include <webkit/webkit.h>

#include "platform/foundation/Log.h"

namespace lumora::webkit {
namespace {

template <typename F>
gpointer boxed(F function) {
  // A captureless lambda is needed to convert to a C callback, so state travels through the
  // gpointer instead. The receiver must delete the object exactly once, as the type it was boxed
  // with.
  return new F(std::move(function));
}

HTTPCookie cookieFromSoup(SoupCookie* soup) {
  HTTPCookie cookie;
  // The getters may return null, and building a std::string from null is undefined, hence the
  // fallback for each text field.
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  // The date still belongs to the cookie, so it is not unreferenced here. Without one, expiresDate
  // stays empty and isSessionOnly() is true.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    cookie.expiresDate = static_cast<double>(g_date_time_to_unix(expires));
  }
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.httpOnly = soup_cookie_get_http_only(soup);
  return cookie;
}

SoupCookie* soupFromCookie(const HTTPCookie& cookie) {
  // A max-age of -1 makes a session cookie; the block below replaces that when an expiry is known.
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                     cookie.path.c_str(), -1);
  if (cookie.expiresDate) {
    // The cast drops fractions of a second: 1700000000.9 becomes 1700000000.
    GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>(*cookie.expiresDate));
    soup_cookie_set_expires(soup, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.httpOnly);
  return soup;
}

}  // namespace

WebsiteDataStore::WebsiteDataStore(Kind kind, std::string dataDirectory, std::string cacheDirectory)
    : kind_(kind),
      persistent_(kind != Kind::Ephemeral),
      dataDirectory_(std::move(dataDirectory)),
      cacheDirectory_(std::move(cacheDirectory)) {}

WebsiteDataStore::~WebsiteDataStore() {
  // The default session belongs to WebKit and is only borrowed, so unreferencing it would release
  // a reference this store does not hold. The two "new" calls in session() return references owned
  // here. A store never used has no session to release.
  if (session_ && kind_ != Kind::Default) g_object_unref(session_);
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
  // Made once and shared by every caller. The constructor is private, so std::make_shared could
  // not reach it and plain new is used.
  static const std::shared_ptr<WebsiteDataStore> store(new WebsiteDataStore(Kind::Default, {}, {}));
  return store;
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore() {
  return std::shared_ptr<WebsiteDataStore>(new WebsiteDataStore(Kind::Ephemeral, {}, {}));
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::persistentDataStore(const std::string& dataDirectory,
                                                                        const std::string& cacheDirectory) {
  return std::shared_ptr<WebsiteDataStore>(new WebsiteDataStore(Kind::Persistent, dataDirectory, cacheDirectory));
}

WebKitNetworkSession* WebsiteDataStore::session() {
  // The pointer is kept after the first call, so later operations work on the same session and
  // therefore see the same cookies and data.
  if (!session_) {
    switch (kind_) {
      case Kind::Default:
        session_ = webkit_network_session_get_default();
        break;
      case Kind::Ephemeral:
        session_ = webkit_network_session_new_ephemeral();
        break;
      case Kind::Persistent:
        session_ = webkit_network_session_new(dataDirectory_.c_str(), cacheDirectory_.c_str());
        break;
    }
  }
  return session_;
}

void WebsiteDataStore::removeAllData(std::function<void(bool)> completion) {
  using Completion = std::function<void(bool)>;
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session());
  // A timespan of 0 means no age limit, so data of every age is cleared.
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owning the box from the first statement frees it on every way out, including when the
        // completion is empty.
        std::unique_ptr<Completion> done(static_cast<Completion*>(data));
        GError* error = nullptr;
        bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        if (error) {
          logf("Removing website data failed: {}", error->message);
          g_error_free(error);
        }
        if (*done) (*done)(ok);
      },
      boxed(Completion(std::move(completion))));
}

void WebsiteDataStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  using Completion = std::function<void(std::vector<HTTPCookie>)>;
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session());
  webkit_cookie_manager_get_all_cookies(
      manager, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(data));
        // The error is not requested: a failed call yields a null list, so the completion receives
        // an empty vector, just as for a store without cookies.
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        std::vector<HTTPCookie> cookies;
        for (GList* item = list; item; item = item->next) {
          cookies.push_back(cookieFromSoup(static_cast<SoupCookie*>(item->data)));
        }
        // Frees the list nodes and the cookies in them; the vector already holds its own copies of
        // the text.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*done) (*done)(std::move(cookies));
      },
      boxed(Completion(std::move(completion))));
}

void WebsiteDataStore::setCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  using Completion = std::function<void()>;
  SoupCookie* soup = soupFromCookie(cookie);
  webkit_cookie_manager_add_cookie(
      webkit_network_session_get_cookie_manager(session()), soup, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(data));
        // The outcome is not passed on, so the completion says that the operation ended, not that
        // the cookie was stored.
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      boxed(Completion(std::move(completion))));
  // The call only borrows the cookie, so the one built above remains this function's to free,
  // without waiting for the callback.
  soup_cookie_free(soup);
}

void WebsiteDataStore::deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  using Completion = std::function<void()>;
  SoupCookie* soup = soupFromCookie(cookie);
  webkit_cookie_manager_delete_cookie(
      webkit_network_session_get_cookie_manager(session()), soup, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(data));
        // As in setCookie(), the completion runs whatever the result was.
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (*done) (*done)();
      },
      boxed(Completion(std::move(completion))));
  soup_cookie_free(soup);
}

}  // namespace lumora::webkit
