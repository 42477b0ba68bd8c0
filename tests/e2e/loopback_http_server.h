// A small HTTP server inside a test, on 127.0.0.1 only, for pages of another origin.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>
#include <string>
#include <vector>

namespace lumora::engine_test {

// Answers GET and POST on 127.0.0.1 from `pages` (path -> HTML; 404 otherwise) and
// records each request as "METHOD path".
class HttpServer {
 public:
  // A failed listen marks the test as failed but does not stop it; port_ then stays 0.
  HttpServer() {
    server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
    soup_server_add_handler(server_, nullptr, &HttpServer::handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, which is read back below for url().
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns both the list and its URIs.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~HttpServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // The handler is registered with this object's address, and the destructor releases server_, so
  // a copy would release it twice.
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The path needs its leading slash; an empty one gives the bare origin.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::map<std::string, std::string> pages;
  std::vector<std::string> requests;

 private:
  // Runs from the main loop, so a test must pump it to get answers. The request is recorded before
  // the lookup, so a 404 is listed too.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    self->requests.push_back(std::string(soup_server_message_get_method(message)) + " " + path);
    auto page = self->pages.find(path);
    if (page == self->pages.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    const char* type = g_str_has_suffix(path, ".js")    ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                                                        : "text/html";
    soup_server_message_set_status(message, 200, nullptr);
    // The bytes are copied, so a test may change pages while a response is still being sent.
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, page->second.data(), page->second.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
};

}  // namespace lumora::engine_test
