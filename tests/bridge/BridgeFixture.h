// A view controller wired to a recording engine, with a few test plugins, for the
// queue, delegate and plugin tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bridge/LMRCommandDelegateImpl.h"
#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "support/RecordingEngine.h"

namespace bridgetest {

// Records the actions it runs; each action can be given extra behaviour.
class Recorder : public LMRPlugin {
 public:
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static std::function<void(Recorder&, const LMRInvokedUrlCommand&)>& hook() {
    static std::function<void(Recorder&, const LMRInvokedUrlCommand&)> h;
    return h;
  }
  void record(const LMRInvokedUrlCommand& command) {
    calls().push_back(command.argumentAtIndex(0, "").get<std::string>());
    if (hook()) hook()(*this, command);
  }
};

// Keeps the processor busy for `ms` milliseconds (stands in for an action's work).
inline void busyFor(double ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(ms);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// One command entry for the recorder carrying `tag` as its first argument.
inline std::string entry(const std::string& tag, const std::string& callbackId = "Rec1") {
  return R"([")" + callbackId + R"(","Recorder","record",[")" + tag + R"("]])";
}

inline std::string batchOf(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]";
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::calls().clear();
    Recorder::hook() = nullptr;
    controller = LMRViewController::create();
    engine = std::make_shared<lumora::test::RecordingEngine>();
    controller->setWebViewEngine(engine);
    controller->mapPluginName("recorder", "Recorder");
    queue = controller->commandQueue();
    delegate = std::dynamic_pointer_cast<LMRCommandDelegateImpl>(controller->commandDelegate());
  }
  void TearDown() override {
    Recorder::hook() = nullptr;
    lumora::dispatch::pumpPending();
  }

  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<lumora::test::RecordingEngine> engine;
  std::shared_ptr<LMRCommandQueue> queue;
  std::shared_ptr<LMRCommandDelegateImpl> delegate;
};

}  // namespace bridgetest
