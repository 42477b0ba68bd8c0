// A file plugin on a temporary app container, driven action by action: each call
// waits (turning the main loop) until the plugin has answered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRViewController.h"
#include "plugins/file/LMRFile.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "support/TempDir.h"

namespace lumora::test {

// Keeps every result by callback id; background work goes to the global queue.
class ResultRecorder : public LMRCommandDelegate {
 public:
  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>& callbackId) override {
    std::lock_guard lock(mutex_);
    results_[callbackId.value_or("")].push_back(result);
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> work) override {
    std::function<void(std::function<void()>)> runner;
    {
      std::lock_guard lock(mutex_);
      runner = runner_;
    }
    if (runner) runner(std::move(work));
    else dispatch::globalAsync(std::move(work));
  }
  // Replaces where background work runs (the global queue by default).
  void setBackgroundRunner(std::function<void(std::function<void()>)> runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
  }
  LMRSettingsSnapshot settings() const override { return {}; }
  void setSetting(std::string_view, Value) override {}
  UrlTransformer urlTransformer() const override {
    std::lock_guard lock(mutex_);
    return transformer_;
  }
  void setUrlTransformer(UrlTransformer transformer) override {
    std::lock_guard lock(mutex_);
    transformer_ = std::move(transformer);
  }

  std::vector<std::shared_ptr<const LMRPluginResult>> resultsFor(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = results_.find(id);
    return it == results_.end() ? std::vector<std::shared_ptr<const LMRPluginResult>>{} : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<const LMRPluginResult>>> results_;
  UrlTransformer transformer_;
  std::function<void(std::function<void()>)> runner_;
};

// What an answer looked like: status and message.
struct Answer {
  unsigned status = 0;
  Value message;
  bool operator==(const Answer& other) const { return status == other.status && message == other.message; }
};
inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{status " << a.status << ", " << a.message.dump() << "}";
}
inline Answer ok(Value message = Value()) { return {LMRCommandStatusOK, std::move(message)}; }
inline Answer ioError(int code) { return {LMRCommandStatusIOError, code}; }
inline Answer error(Value message) { return {LMRCommandStatusError, std::move(message)}; }

class FileFixture {
 public:
  // `settings`: preferences for the view controller (keys lower-cased).
  explicit FileFixture(Value settings = Value::object()) {
    container = std::make_shared<AppContainer>(dir.path() + "/container");
    container->createDirectories();
    AppContainer::setCurrent(container);
    bundlePath = dir.path() + "/App.bundle";
    std::filesystem::create_directories(bundlePath + "/www");
    Bundle::setMainBundle(std::make_shared<Bundle>(bundlePath));

    controller = LMRViewController::create();
    for (auto& [key, value] : settings.items()) controller->setSetting(key, value);
    recorder = std::make_shared<ResultRecorder>();
    plugin = std::make_shared<LMRFile>();
    plugin->setViewController(controller);
    plugin->setCommandDelegate(recorder);
    plugin->pluginInitialize();
  }
  // Runs `action` with `arguments` and waits for its single answer.
  Answer call(const std::string& action, Value arguments) {
    std::string id = "File" + std::to_string(++counter_);
    const LMRAction* fn = plugin->actionNamed(action);
    EXPECT_NE(fn, nullptr) << action;
    if (!fn) return {};
    (*fn)(*plugin, LMRInvokedUrlCommand(std::move(arguments), id, "File", action));
    bool answered = dispatch::pumpUntil([&] { return !recorder->resultsFor(id).empty(); });
    EXPECT_TRUE(answered) << action << " gave no answer";
    if (!answered) return {};
    dispatch::pumpPending();
    auto results = recorder->resultsFor(id);
    EXPECT_EQ(results.size(), 1u) << action << " answered more than once";
    // A byte buffer shows as its bytes, which the result holds as they are.
    if (const auto& bytes = results[0]->bytes()) {
      return {results[0]->status(), lumora::makeBytes(lumora::Bytes(bytes->data(), bytes->data() + bytes->size()))};
    }
    return {results[0]->status(), results[0]->message()};
  }

  // Native paths of the container.
  std::string documents(const std::string& rel = "") const { return join(container->documents(), rel); }
  std::string tmp(const std::string& rel = "") const { return join(container->tmp(), rel); }
  static std::string join(const std::string& base, const std::string& rel) {
    return rel.empty() ? base : base + "/" + rel;
  }

  ScopedAppGlobals globals;  // first: the container and bundle below replace them
  TempDir dir;
  std::shared_ptr<AppContainer> container;
  std::string bundlePath;
  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<ResultRecorder> recorder;
  std::shared_ptr<LMRFile> plugin;

 private:
  int counter_ = 0;
};

// The whole contents of a file; empty when it cannot be read.
inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file system URL of "persistent" (the Documents folder by default).
inline std::string persistent(const std::string& path) { return "lmrfile://localhost/persistent" + path; }
inline std::string temporary(const std::string& path) { return "lmrfile://localhost/temporary" + path; }

}  // namespace lumora::test
