/*
 * Makes blocking HTTP requests with libsoup and returns the status, the raw text and the parsed
 * JSON. post and get both go through send, which builds the message and runs it on a session
 * belonging to the calling thread. A Failure means that no answer was obtained; a status such as
 * 404 comes back as an ordinary response, so callers must check it.
 */
#include "platform/net/JsonHttp.h"

#include <libsoup/soup.h>

#include <map>
#include <memory>

namespace lumora::net {

namespace {

// One session per thread and timeout; freed when the thread ends.
SoupSession* threadSession(unsigned timeoutSeconds) {
  struct Sessions {
    std::map<unsigned, SoupSession*> byTimeout;
    ~Sessions() {
      for (auto& [timeout, session] : byTimeout) g_object_unref(session);
    }
  };
  // Being per thread, the map needs no lock and no session is shared between threads.
  thread_local Sessions sessions;
  // A first use inserts null, and the reference lets the new session land in the map. Timeouts 30,
  // 10, 30 make two sessions, the third call reusing the first.
  auto& session = sessions.byTimeout[timeoutSeconds];
  if (!session) {
    session = soup_session_new_with_options("timeout", timeoutSeconds, "idle-timeout", 60u, "user-agent", "Lumora", nullptr);
  }
  return session;
}

}  // namespace

Expected<JsonHttpResponse> JsonHttpClient::post(const std::string& url, const Value& body,
                                                const HttpHeaders& headers) const {
  return send("POST", url, body, headers);
}

Expected<JsonHttpResponse> JsonHttpClient::get(const std::string& url, const HttpHeaders& headers) const {
  // A null body makes send attach none; a post with a null Value behaves the same.
  return send("GET", url, nullptr, headers);
}

Expected<JsonHttpResponse> JsonHttpClient::send(const std::string& method, const std::string& url, const Value& body,
                                                const HttpHeaders& headers) const {
  std::unique_ptr<SoupMessage, decltype(&g_object_unref)> message(soup_message_new(method.c_str(), url.c_str()),
                                                                  g_object_unref);
  if (!message) return Failure{1, "not a URL that can be requested: " + url};
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message.get());
  // Set before the caller's headers, so that an "Accept" among them replaces this one.
  soup_message_headers_replace(requestHeaders, "Accept", "application/json");
  for (const auto& [name, value] : headers) soup_message_headers_replace(requestHeaders, name.c_str(), value.c_str());
  if (!body.is_null()) {
    std::string text = toJson(body).value_or("null");
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes);
    // The message holds its own reference to the bytes; this drops ours.
    g_bytes_unref(bytes);
  }

  GError* error = nullptr;
  GBytes* answer = soup_session_send_and_read(threadSession(timeoutSeconds_), message.get(), nullptr, &error);
  if (!answer) {
    // Code and message are copied out before the GError that owns them is freed.
    Failure failure{error ? error->code : -1, error ? error->message : "no answer from " + url};
    if (error) g_error_free(error);
    return failure;
  }
  JsonHttpResponse response;
  response.status = soup_message_get_status(message.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  // GLib may return null data for an empty answer, which must not reach assign().
  response.text.assign(data ? data : "", size);
  g_bytes_unref(answer);
  // Text that is not JSON, such as an HTML error page, gives a null body and remains readable in
  // `text`. An empty answer is not parsed at all.
  if (!response.text.empty()) response.body = parseJson(response.text).value_or(Value(nullptr));
  return response;
}

}  // namespace lumora::net
