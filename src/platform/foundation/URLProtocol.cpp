/*
 * Carries a load from request to a single outcome. The registry picks a handler class,
 * URLProtocol::start makes and starts its protocol, and a Gatherer acting as the client collects
 * the response and data until the protocol finishes or fails. URLLoader offers this in two forms:
 * load works on a worker thread and answers on the main one, loadAndWait blocks its caller. The
 * registry is shared by the whole process under one mutex, while each gatherer has its own because
 * protocols may call from other threads.
 */
#include "platform/foundation/URLProtocol.h"

#include <strings.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace lumora {
namespace {

std::mutex gRegistryMutex;
// Built on first use, so a static initializer in another source file can already register a class.
std::vector<URLProtocolClass>& registry() {
  static std::vector<URLProtocolClass> classes;
  return classes;
}

// Gathers one load and hands it over once, when it ends.
class Gatherer : public URLProtocolClient {
 public:
  using Done = std::function<void(Expected<URLLoader::Loaded>)>;
  explicit Gatherer(Done done) : done_(std::move(done)) {}

  // Keeps the protocol alive until the end.
  void keep(std::shared_ptr<URLProtocol> protocol) {
    std::lock_guard lock(mutex_);
    // A protocol may finish inside startLoading(), before keep() is reached. Storing it then would
    // leave gatherer and protocol owning each other with nothing left to break the cycle.
    if (!ended_) protocol_ = std::move(protocol);
  }

  void didReceiveResponse(URLProtocol&, const HTTPURLResponse& response, URLCacheStoragePolicy) override {
    std::lock_guard lock(mutex_);
    loaded_.response = response;
  }
  void didLoadData(URLProtocol&, std::shared_ptr<const Bytes> data) override {
    std::lock_guard lock(mutex_);
    if (!data) return;
    if (loaded_.data.empty()) loaded_.data = *data;
    else loaded_.data.insert(loaded_.data.end(), data->begin(), data->end());
  }
  void didFinishLoading(URLProtocol&) override {
    URLLoader::Loaded loaded;
    {
      std::lock_guard lock(mutex_);
      // The lock must be released before end(), which takes the same non-recursive mutex.
      loaded = std::move(loaded_);
    }
    end(std::move(loaded));
  }
  // Data gathered so far is dropped; the caller gets only the failure.
  void didFailWithError(URLProtocol&, const Failure& error) override { end(error); }

  void end(Expected<URLLoader::Loaded> outcome) {
    Done done;
    std::shared_ptr<URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      // The first end wins; a later finish or failure is ignored, so done_ is called at most once.
      if (ended_) return;
      ended_ = true;
      done = std::move(done_);
      protocol = std::move(protocol_);  // let go once this call is over
    }
    // Called without the lock, so a callback that takes long or reaches back into the gatherer
    // cannot block on mutex_.
    done(std::move(outcome));
  }

 private:
  std::mutex mutex_;
  Done done_;
  URLLoader::Loaded loaded_;
  std::shared_ptr<URLProtocol> protocol_;
  bool ended_ = false;
};

Failure unsupported(const URL& url) { return {EPROTONOSUPPORT, "unsupported URL: " + url.absoluteString()}; }

// Starts `request` with a gatherer that calls `done` once.
void gather(const URLLoadRequest& request, Gatherer::Done done) {
  auto gatherer = std::make_shared<Gatherer>(std::move(done));
  // The whole load may be over, and `done` already called, by the time this returns.
  auto protocol = URLProtocol::start(request, gatherer);
  if (!protocol) return gatherer->end(unsupported(request.url));
  gatherer->keep(std::move(protocol));
}

}  // namespace

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& name) const {
  for (const auto& [key, value] : headerFields) {
    // The map's keys are case-sensitive, hence a scan instead of a lookup. If two keys differ only
    // in case, the first in map order wins: "Content-Type" before "content-type".
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

bool URLProtocolClass::registerClass(URLProtocolClass protocolClass) {
  std::lock_guard lock(gRegistryMutex);
  for (const auto& known : registry()) {
    // To replace a class, unregister its name first.
    if (known.name == protocolClass.name) return false;
  }
  registry().push_back(std::move(protocolClass));
  return true;
}

void URLProtocolClass::unregisterClass(const std::string& name) {
  std::lock_guard lock(gRegistryMutex);
  auto& classes = registry();
  std::erase_if(classes, [&](const URLProtocolClass& c) { return c.name == name; });
}

std::optional<URLProtocolClass> URLProtocolClass::classForRequest(const URLLoadRequest& request) {
  std::vector<URLProtocolClass> classes;
  {
    std::lock_guard lock(gRegistryMutex);
    // Works on a copy, so a class unregistered meanwhile may still be chosen for this request.
    classes = registry();
  }
  // Asked outside the lock: a class may look at the registry itself.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    if (it->canInitWithRequest && it->canInitWithRequest(request)) return *it;
  }
  return std::nullopt;
}

std::shared_ptr<URLProtocol> URLProtocol::start(const URLLoadRequest& request, std::shared_ptr<URLProtocolClient> client) {
  auto protocolClass = URLProtocolClass::classForRequest(request);
  // A chosen class without a maker ends the search; the next class is not tried.
  if (!protocolClass || !protocolClass->make) return nullptr;
  URLLoadRequest canonical =
      protocolClass->canonicalRequestForRequest ? protocolClass->canonicalRequestForRequest(request) : request;
  auto protocol = protocolClass->make(std::move(canonical), std::move(client));
  // Started only once a shared_ptr owns the protocol, so startLoading() may use
  // shared_from_this().
  if (protocol) protocol->startLoading();
  return protocol;
}

void URLLoader::load(URLLoadRequest request, std::function<void(Expected<Loaded>)> completion) {
  dispatch::globalAsync([request = std::move(request), completion = std::move(completion)]() mutable {
    gather(request, [completion = std::move(completion)](Expected<Loaded> outcome) mutable {
      // Held through a pointer because the inner lambda is const: a captured outcome could not be
      // moved from, but *shared can.
      auto shared = std::make_shared<Expected<Loaded>>(std::move(outcome));
      dispatch::mainAsync([completion = std::move(completion), shared] { completion(std::move(*shared)); });
    });
  });
}

Expected<URLLoader::Loaded> URLLoader::loadAndWait(const URLLoadRequest& request) {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Expected<Loaded>> result;
  gather(request, [&](Expected<Loaded> outcome) {
    std::lock_guard lock(mutex);
    result.emplace(std::move(outcome));
    // Notifying under the lock keeps the waiter from returning, and destroying `ended`, while this
    // call still uses it.
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers a load that ended inside gather(), before the wait began. There is
  // no timeout: the protocol must report an end, or this thread stays blocked.
  ended.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

}  // namespace lumora
