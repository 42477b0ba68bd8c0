#include "platform/webkit/Console.h"

#include <memory>
#include <mutex>

namespace lumora {
namespace {
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<ConsoleSink>& sinkSlot() {
  static std::shared_ptr<ConsoleSink> sink;
  return sink;
}
}  // namespace

void setConsoleSink(ConsoleSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<ConsoleSink>(std::move(sink)) : nullptr;
}

void writeConsole(std::string level, std::string text) {
  std::shared_ptr<ConsoleSink> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) (*sink)(std::move(level), std::move(text));
}

}  // namespace lumora
