// The URL loading registry: which registered protocol serves a load, and what
// URLLoader hands back for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLProtocol.h"

using namespace lumora;

namespace {

// Answers "<tag>:<url>" for the URLs whose scheme is `Scheme`, from a thread of its own.
template <const char* Scheme, const char* Tag>
class Echo : public URLProtocol {
 public:
  using URLProtocol::URLProtocol;
  // Scheme is a character pointer, but the left side is a std::string, so the text is compared and
  // not the address.
  static bool canInitWithRequest(const URLLoadRequest& r) { return r.url.scheme() == Scheme; }
  // The added header is echoed back in the response, which lets the test see that the load was
  // started with the canonical request and not the one passed in.
  static URLLoadRequest canonicalRequestForRequest(const URLLoadRequest& r) {
    URLLoadRequest out = r;
    out.headers["Canonical"] = "yes";
    return out;
  }
  static bool requestIsCacheEquivalent(const URLLoadRequest&, const URLLoadRequest&) { return false; }
  void startLoading() override {
    // The thread is detached, so it holds a shared pointer to the protocol object to keep it alive
    // until the last client call.
    std::thread([self = shared_from_this()] {
      HTTPURLResponse response;
      response.url = self->request().url;
      response.headerFields = self->request().headers;
      self->client()->didReceiveResponse(*self, response, URLCacheStoragePolicy::NotAllowed);
      std::string text = std::string(Tag) + ":" + self->request().url.absoluteString();
      for (char half : {0, 1}) {
        std::string part = half ? text.substr(text.size() / 2) : text.substr(0, text.size() / 2);
        self->client()->didLoadData(*self, std::make_shared<const Bytes>(part.begin(), part.end()));
      }
      self->client()->didFinishLoading(*self);
    }).detach();
  }
  void stopLoading() override {}
};

// Named arrays with static storage are needed here because a string literal cannot be a template
// argument.
constexpr char kEcho[] = "echo";
constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(URLLoading, TheLastRegisteredTakerServesAndItsAnswerArrivesOnTheMainThread) {
  ASSERT_TRUE(URLProtocolClass::registerClass(URLProtocolClass::of<Echo<kEcho, kFirst>>("test.first")));
  ASSERT_TRUE(URLProtocolClass::registerClass(URLProtocolClass::of<Echo<kEcho, kSecond>>("test.second")));
  // The name identifies a registration, so a second class under a name already in use is refused.
  EXPECT_FALSE(URLProtocolClass::registerClass(URLProtocolClass::of<Echo<kEcho, kFirst>>("test.second")));

  std::optional<Expected<URLLoader::Loaded>> outcome;
  bool onMain = false;
  URLLoader::load(URLLoadRequest::withURL(*URL::parse("echo://x/y")), [&](Expected<URLLoader::Loaded> result) {
    onMain = dispatch::isMainThread();
    outcome.emplace(std::move(result));
  });
  // The protocol answers on its own thread while the completion is delivered on the main one, so
  // the main thread has to pump dispatched work until the result is there.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome);
  EXPECT_TRUE(onMain);
  // Both classes accept the "echo" scheme. The one registered last is asked first, hence the
  // "second" tag.
  EXPECT_EQ(text((*outcome)->data), "second:echo://x/y");
  // The header was set as "Canonical", so the lookup has to ignore case.
  EXPECT_EQ((*outcome)->response.valueForHTTPHeaderField("canonical"), "yes");

  // Removing the later class uncovers the earlier one for the same scheme.
  URLProtocolClass::unregisterClass("test.second");
  auto waited = URLLoader::loadAndWait(URLLoadRequest::withURL(*URL::parse("echo://z")));
  ASSERT_TRUE(waited);
  EXPECT_EQ(text(waited->data), "first:echo://z");

  // Empties the registry of this test's classes, which also leaves no taker for "echo". The load
  // then fails with an error code instead of waiting for an answer.
  URLProtocolClass::unregisterClass("test.first");
  auto unsupported = URLLoader::loadAndWait(URLLoadRequest::withURL(*URL::parse("echo://z")));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().code, EPROTONOSUPPORT);
}
