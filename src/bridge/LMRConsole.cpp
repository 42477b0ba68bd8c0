#include "bridge/LMRConsole.h"

#include <memory>
#include <mutex>

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LMRConsole::Sink>& sinkSlot() {
  static std::shared_ptr<LMRConsole::Sink> sink;
  return sink;
}

}  // namespace

void LMRConsole::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

std::string_view LMRConsole::normalizedLevel(std::string_view level) {
  if (level == "info" || level == "warn" || level == "error") return level;
  return "log";
}

void LMRConsole::message(std::string_view level, std::string_view text) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) (*sink)(normalizedLevel(level), text);
}

std::string LMRConsole::formatLine(std::string_view level, std::string_view text) {
  std::string line;
  line.reserve(level.size() + text.size() + 3);
  line += '[';
  line += normalizedLevel(level);
  line += "] ";
  line += text;
  return line;
}
