// The app's own URL loading: a registry of protocol handlers that native loads
// consult. A handler kind (a URLProtocolClass) says which requests it takes; for
// each load the first kind that takes the request (the one registered last is asked
// first) makes a URLProtocol, which answers through its client: a response, the
// data in one or more pieces, then the end or a failure.
//
// Loading runs on the calling thread (URLProtocol::start) or, through URLLoader, on
// a worker thread with the answer handed to the main thread. A protocol may answer
// later and from another thread; whoever started it keeps it alive until its client
// is told the end. There is no URL cache here: the storage policy a protocol gives
// travels with its response for whoever stores answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Expected.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace lumora {

struct URLLoadRequest {
  URL url;
  std::string httpMethod = "GET";
  std::map<std::string, std::string> headers;
  // Asked for by web content (a page's image, video or fetch), not by the app's
  // own native code: a protocol may serve such a load less than a native one.
  bool fromWebContent = false;

  static URLLoadRequest withURL(URL url) {
    URLLoadRequest request;
    request.url = std::move(url);
    return request;
  }
};

enum class URLCacheStoragePolicy { Allowed, AllowedInMemoryOnly, NotAllowed };

struct HTTPURLResponse {
  URL url;
  int statusCode = 200;
  std::string httpVersion = "HTTP/1.1";
  std::map<std::string, std::string> headerFields;

  // The value of a header field, its name compared without regard to case.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
};

class URLProtocol;

// Hears what a protocol loads. Calls may come from any thread, in this order: one
// response, data as often as there is some, then either the end or a failure.
class URLProtocolClient {
 public:
  virtual ~URLProtocolClient() = default;
  virtual void didReceiveResponse(URLProtocol& protocol, const HTTPURLResponse& response,
                                  URLCacheStoragePolicy policy) = 0;
  // `data` is shared, not copied: the client may keep it.
  virtual void didLoadData(URLProtocol& protocol, std::shared_ptr<const Bytes> data) = 0;
  virtual void didFinishLoading(URLProtocol& protocol) = 0;
  virtual void didFailWithError(URLProtocol& protocol, const Failure& error) = 0;
};

// One load of one request. Made by its class (always owned by a shared_ptr).
class URLProtocol : public std::enable_shared_from_this<URLProtocol> {
 public:
  URLProtocol(URLLoadRequest request, std::shared_ptr<URLProtocolClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}
  virtual ~URLProtocol() = default;
  URLProtocol(const URLProtocol&) = delete;
  URLProtocol& operator=(const URLProtocol&) = delete;

  const URLLoadRequest& request() const { return request_; }
  const std::shared_ptr<URLProtocolClient>& client() const { return client_; }

  virtual void startLoading() = 0;
  // The answer is no longer wanted.
  virtual void stopLoading() = 0;

  // Starts loading `request` on the calling thread with the first registered class
  // that takes it (its canonical form of the request): the protocol, to be kept until
  // the client hears the end; nothing when no class takes the request.
  static std::shared_ptr<URLProtocol> start(const URLLoadRequest& request, std::shared_ptr<URLProtocolClient> client);

 private:
  URLLoadRequest request_;
  std::shared_ptr<URLProtocolClient> client_;
};

// A kind of protocol as the registry knows it: its class operations and its maker.
struct URLProtocolClass {
  std::string name;
  std::function<bool(const URLLoadRequest&)> canInitWithRequest;
  std::function<URLLoadRequest(const URLLoadRequest&)> canonicalRequestForRequest;
  std::function<bool(const URLLoadRequest&, const URLLoadRequest&)> requestIsCacheEquivalent;
  std::function<std::shared_ptr<URLProtocol>(URLLoadRequest, std::shared_ptr<URLProtocolClient>)> make;

  // The class of `P`, which offers the three class operations as static functions
  // and is made from a request and a client.
  template <class P>
  static URLProtocolClass of(std::string name) {
    return {std::move(name), &P::canInitWithRequest, &P::canonicalRequestForRequest, &P::requestIsCacheEquivalent,
            [](URLLoadRequest request, std::shared_ptr<URLProtocolClient> client) -> std::shared_ptr<URLProtocol> {
              return std::make_shared<P>(std::move(request), std::move(client));
            }};
  }

  // Adds a class; those registered later are asked first. A name already
  // registered is kept as it is (false). Any thread.
  static bool registerClass(URLProtocolClass protocolClass);
  static void unregisterClass(const std::string& name);
  // The class that takes `request`, or nothing.
  static std::optional<URLProtocolClass> classForRequest(const URLLoadRequest& request);
};

// Native loads.
class URLLoader {
 public:
  struct Loaded {
    HTTPURLResponse response;
    Bytes data;
  };
  // Loads `request` on a worker thread and calls `completion` on the main thread
  // with the response and all of its data, or with a failure (code EPROTONOSUPPORT
  // when no protocol takes the URL).
  static void load(URLLoadRequest request, std::function<void(Expected<Loaded>)> completion);
  // The same, waiting on the calling thread (never the main thread: a protocol may
  // answer there).
  static Expected<Loaded> loadAndWait(const URLLoadRequest& request);
};

}  // namespace lumora
