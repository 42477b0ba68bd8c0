// JSON over HTTP for the clients that speak a service's own protocol (the identity
// service, callable functions): one request with a JSON body (or none), one JSON
// answer. libsoup 3 underneath.
//
// Requests are synchronous and block the calling thread, so call them from a worker
// (commandDelegate()->runInBackground, lumora::dispatchAsync on a background queue),
// never from the main thread. Each thread keeps a session of its own, so connections
// to the same host are reused by the next request from that thread.
//
//   lumora::net::JsonHttpClient http;
//   auto answer = http.post("http://127.0.0.1:9099/...", body, {{"Authorization", "Bearer " + t}});
//   if (!answer) return fail(answer.error().message);   // no answer at all (refused, timed out)
//   if (answer->status >= 400) ...                      // the service's error, in answer->body
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora::net {

struct JsonHttpResponse {
  unsigned status = 0;
  Value body;        // the parsed answer; null when it was empty or not JSON
  std::string text;  // the answer as received
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class JsonHttpClient {
 public:
  // `timeoutSeconds` bounds connecting and each read and write; 0 means none.
  explicit JsonHttpClient(unsigned timeoutSeconds = 60) : timeoutSeconds_(timeoutSeconds) {}

  // Failure codes: 1 for a URL that does not parse; otherwise the transport's error
  // (connection refused, timed out, ...) with its message.
  Expected<JsonHttpResponse> post(const std::string& url, const Value& body, const HttpHeaders& headers = {}) const;
  Expected<JsonHttpResponse> get(const std::string& url, const HttpHeaders& headers = {}) const;
  // Any method; `body` null sends none.
  Expected<JsonHttpResponse> send(const std::string& method, const std::string& url, const Value& body,
                                  const HttpHeaders& headers = {}) const;

 private:
  unsigned timeoutSeconds_;
};

}  // namespace lumora::net
