// Where web views keep cookies, caches and storage: one WebKitNetworkSession.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace lumora::webkit {

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  // Seconds since 1970; absent for a cookie that lasts for the session only.
  std::optional<double> expiresDate;
  bool secure = false;
  bool httpOnly = false;
  bool isSessionOnly() const { return !expiresDate.has_value(); }
};

class WebsiteDataStore {
 public:
  ~WebsiteDataStore();
  WebsiteDataStore(const WebsiteDataStore&) = delete;
  WebsiteDataStore& operator=(const WebsiteDataStore&) = delete;

  // WebKit's default session, kept on disk under the user's data and cache folders.
  static std::shared_ptr<WebsiteDataStore> defaultDataStore();
  // A new session that keeps nothing on disk.
  static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();
  // A session kept in the given folders.
  static std::shared_ptr<WebsiteDataStore> persistentDataStore(const std::string& dataDirectory,
                                                               const std::string& cacheDirectory);

  bool isPersistent() const { return persistent_; }
  // The session (made on first use). Main thread.
  WebKitNetworkSession* session();

  // Removes every kind of website data, however old; `completion` runs on the main
  // thread when done (with false when WebKit reported a failure).
  void removeAllData(std::function<void(bool)> completion = {});
  // Cookie store operations; completions run on the main thread.
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion);
  void setCookie(const HTTPCookie& cookie, std::function<void()> completion = {});
  void deleteCookie(const HTTPCookie& cookie, std::function<void()> completion = {});

 private:
  enum class Kind { Default, Ephemeral, Persistent };
  WebsiteDataStore(Kind kind, std::string dataDirectory, std::string cacheDirectory);
  Kind kind_;
  bool persistent_;
  std::string dataDirectory_;
  std::string cacheDirectory_;
  WebKitNetworkSession* session_ = nullptr;
};

}  // namespace lumora::webkit
