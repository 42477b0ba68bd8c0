// "lmrfile" URLs through the app's URL loading: which requests the protocol takes,
// and what it answers for local files, photo assets and names that lead nowhere.
#include <atomic>
#include <fstream>
#include <thread>

#include "bridge/LMRSettings.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/services/PhotoLibrary.h"
#include "plugins/file/LMRFilesystemURLProtocol.h"
#include "plugins/file/LMRLocalFilesystem.h"
#include "support/PhotoFiles.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::HTTPURLResponse;
using lumora::URLCacheStoragePolicy;
using lumora::URLLoadRequest;
using lumora::URLProtocol;
using lumora::Value;

namespace {

URLLoadRequest requestFor(const std::string& text, bool fromWebContent = false) {
  auto url = lumora::URL::parse(text);
  EXPECT_TRUE(url) << text;
  URLLoadRequest request = URLLoadRequest::withURL(url.value_or(lumora::URL()));
  request.fromWebContent = fromWebContent;
  return request;
}

// Everything a load told its client, in order.
class Recorder : public lumora::URLProtocolClient {
 public:
  void didReceiveResponse(URLProtocol&, const HTTPURLResponse& r, URLCacheStoragePolicy p) override {
    std::lock_guard lock(mutex);
    events += "response;";
    response = r;
    policy = p;
  }
  void didLoadData(URLProtocol&, std::shared_ptr<const lumora::Bytes> data) override {
    std::lock_guard lock(mutex);
    events += "data;";
    body.append(data->begin(), data->end());
  }
  void didFinishLoading(URLProtocol&) override {
    std::lock_guard lock(mutex);
    events += "finish;";
  }
  void didFailWithError(URLProtocol&, const lumora::Failure&) override {
    std::lock_guard lock(mutex);
    events += "fail;";
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return events.ends_with("finish;") || events.ends_with("fail;");
  }
  std::mutex mutex;
  std::string events, body;
  HTTPURLResponse response;
  URLCacheStoragePolicy policy = URLCacheStoragePolicy::Allowed;
};

std::shared_ptr<Recorder> load(const URLLoadRequest& request) {
  auto recorder = std::make_shared<Recorder>();
  auto protocol = URLProtocol::start(request, recorder);
  EXPECT_TRUE(protocol) << request.url.absoluteString();
  if (protocol) {
    EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return recorder->ended(); }));
  }
  return recorder;
}

}  // namespace

TEST(FileURLProtocol, TakesOnlyLmrfileAndComparesResourceSpecifiers) {
  struct Case {
    const char* url;
    bool taken;
  };
  for (const auto& c : std::initializer_list<Case>{{"lmrfile://localhost/persistent/a.txt", true},
                                                  {"lmrfile:relative", true},
                                                  {"LMRFILE://localhost/persistent/a.txt", false},
                                                  {"file:///tmp/a.txt", false},
                                                  {"lmrfiles://localhost/persistent/a.txt", false}}) {
    EXPECT_EQ(LMRFilesystemURLProtocol::canInitWithRequest(requestFor(c.url)), c.taken) << c.url;
  }
  auto a = requestFor("lmrfile://localhost/persistent/a.txt");
  EXPECT_EQ(LMRFilesystemURLProtocol::canonicalRequestForRequest(a).url, a.url);
  EXPECT_TRUE(LMRFilesystemURLProtocol::requestIsCacheEquivalent(a, requestFor("lmrfile://localhost/persistent/a.txt")));
  EXPECT_TRUE(LMRFilesystemURLProtocol::requestIsCacheEquivalent(a, requestFor("other://localhost/persistent/a.txt")));
  EXPECT_FALSE(LMRFilesystemURLProtocol::requestIsCacheEquivalent(a, requestFor("lmrfile://localhost/persistent/b.txt")));
}

TEST(FileURLProtocol, AnswersEveryReadAs200OrBodiless404) {
  FileFixture f;
  std::filesystem::create_directories(f.documents("dir"));
  std::ofstream(f.documents("a.txt")) << "hello";
  std::ofstream(f.documents("blob.zzqqx")) << "\x01\x02";
  std::ofstream(f.documents("empty.txt")).flush();
  std::ofstream(f.container->root() + "/outside.txt") << "secret";
  std::ofstream(f.tmp("t.json")) << "{}";
  const std::string folder = f.dir.path() + "/photos";
  std::filesystem::create_directories(folder);
  lumora::PhotoLibrary::current().setFolder(folder);
  const std::string png = encodeImage(3, 2, "png");
  std::ofstream(folder + "/shot.png", std::ios::binary) << png;
  const std::string asset = *lumora::PhotoLibrary::urlForFileName("shot.png");
  const std::string viaFile = "lmrfile://localhost/assets-library" + asset.substr(std::string("assets-library:/").size());

  struct Case {
    std::string url;
    int status;
    std::string type;  // empty: no Content-Type header
    std::string body;
  };
  const std::vector<Case> cases = {
      {persistent("/a.txt"), 200, "text/plain", "hello"},
      {persistent("/blob.zzqqx"), 200, "*/*", "\x01\x02"},
      {persistent("/empty.txt"), 200, "text/plain", ""},
      {temporary("/t.json"), 200, "application/json", "{}"},
      {viaFile, 200, "image/png", png},
      {persistent("/missing.txt"), 404, "", ""},
      {persistent("/dir"), 404, "", ""},
      {persistent("/%2E%2E/outside.txt"), 404, "", ""},
      {persistent("/dir/../../outside.txt"), 404, "", ""},
      {"lmrfile://localhost/nosuch/a.txt", 404, "", ""},
      {"lmrfile://otherhost/persistent/a.txt", 404, "", ""},
      {"lmrfile://localhost/assets-library/asset/asset.PNG?id=00000000-0000-0000-0000-000000000000&ext=PNG", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = load(requestFor(c.url));
    EXPECT_EQ(answer->events, c.status == 200 ? "response;data;finish;" : "response;finish;");
    EXPECT_EQ(answer->response.statusCode, c.status);
    EXPECT_EQ(answer->response.httpVersion, "HTTP/1.1");
    EXPECT_EQ(answer->response.url, requestFor(c.url).url);
    EXPECT_EQ(answer->response.valueForHTTPHeaderField("cache-control"), "no-cache");
    EXPECT_EQ(answer->response.valueForHTTPHeaderField("Content-Type").value_or(""), c.type);
    EXPECT_EQ(answer->policy, URLCacheStoragePolicy::NotAllowed);
    EXPECT_EQ(answer->body, c.body);
  }

  // The asset file is untouched by the reads.
  lumora::PhotoLibrary::current().setAccessAllowed(false);
  EXPECT_EQ(load(requestFor(viaFile))->response.statusCode, 404);
  lumora::PhotoLibrary::current().reset();
  EXPECT_EQ(contents(folder + "/shot.png"), png);
}

// "root" reaches the app's container and bundle only, for native loads and pages
// alike; pages read it at all only when the app asks.
TEST(FileURLProtocol, PagesReadRootOnlyWhenTheAppAsks) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Value settings = Value::object();
    if (allowed) settings[lmr_lowercase(kLMRAllowRootFileSystemInWebContent)] = true;
    FileFixture f(settings);
    auto rootURL = [](const std::string& path) {
      return "lmrfile://localhost/root" + lumora::percentEncode(path, lumora::URLCharacterSet::Path);
    };
    std::ofstream(f.dir.path() + "/host.txt") << "host";  // outside the app container
    std::ofstream(f.documents("a.txt")) << "a";
    for (bool fromPage : {false, true}) {
      EXPECT_EQ(load(requestFor(rootURL(f.dir.path() + "/host.txt"), fromPage))->response.statusCode, 404);
      EXPECT_EQ(load(requestFor(rootURL(f.documents("a.txt")), fromPage))->response.statusCode,
                !fromPage || allowed ? 200 : 404);
    }
    EXPECT_EQ(load(requestFor(persistent("/a.txt"), true))->response.statusCode, 200);
  }
}

TEST(FileURLProtocol, NothingIsServedWithoutAStartedPlugin) {
  std::string url;
  {
    FileFixture f;
    std::ofstream(f.documents("a.txt")) << "hello";
    url = persistent("/a.txt");
    EXPECT_EQ(load(requestFor(url))->response.statusCode, 200);
  }
  EXPECT_EQ(load(requestFor(url))->response.statusCode, 404);
}

// Loads run on worker threads: they must never see the plugin before its registry is
// complete, nor a registry in the middle of a change.
// (A loop over the registry must hold the list it took: one that looped over a temporary's
// list read freed memory as soon as a file system was added.)
TEST(FileURLProtocol, LoadsSeeTheRegistryOnlyWhole) {
  // The configuration error stops start-up after "temporary": at that moment the
  // plugin must not yet be the one loads use.
  bool published = true;
  LMRFile::setConfigurationErrorHandler([&](const std::string&) { published = LMRFile::filePlugin() != nullptr; });
  { FileFixture broken(Value{{"iospersistentfilelocation", "elsewhere"}}); }
  LMRFile::setConfigurationErrorHandler(nullptr);
  EXPECT_FALSE(published);

  // File systems added while loads read the registry on other threads: every load of
  // a name that was there from the start is served.
  FileFixture f;
  std::ofstream(f.documents("a.txt")) << "hello";
  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, wrong{0};
  std::vector<std::thread> loaders;
  for (int i = 0; i < 2; ++i) {
    loaders.emplace_back([&] {
      while (!stop) {
        auto recorder = std::make_shared<Recorder>();
        auto protocol = URLProtocol::start(requestFor(persistent("/a.txt")), recorder);
        if (protocol && recorder->ended() && recorder->response.statusCode == 200 && recorder->body == "hello") ++served;
        else ++wrong;
      }
    });
  }
  while (served == 0 && wrong == 0) std::this_thread::yield();  // the loaders are running
  for (int i = 0; i < 2000; ++i) {
    f.plugin->registerFilesystem(std::make_shared<LMRLocalFilesystem>("extra" + std::to_string(i), f.tmp()));
  }
  stop = true;
  for (auto& loader : loaders) loader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(f.plugin->fileSystems().size(), 10u + 2000u);
}
