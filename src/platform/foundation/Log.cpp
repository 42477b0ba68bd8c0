/*
 * Passes each log line to the innermost active capture and, unless that capture keeps it, on to
 * the installed sink or standard error. One lock covers both the choice and the delivery, so lines
 * arrive one at a time, and a sink must not log itself because it would wait on that same lock.
 * Captures form a chain through the predecessor each one saves.
 */
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstdio>

namespace lumora {

namespace {

std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}
LogCapture* gCapture = nullptr;
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

void writeStderr(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // Text and newline go out in one call, so other stdio output to stderr cannot land between them.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void logLine(std::string_view line) {
  std::lock_guard lock(stateMutex());
  if (gCapture) {
    gCapture->record(line);
    if (!gCapture->passThrough_) return;
  }
  if (sink()) sink()(line);
  else writeStderr(line);
}

void setLogSink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(stateMutex());
  sink() = std::move(s);
}

LogCapture::LogCapture(bool passThrough) : passThrough_(passThrough) {
  std::lock_guard lock(stateMutex());
  previous_ = gCapture;
  gCapture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(stateMutex());
  // Unlinks the head of the chain, so nested captures must end in the reverse order of their
  // creation.
  if (gCapture == this) gCapture = previous_;
}

void LogCapture::record(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view line) const { return count(line) > 0; }

std::size_t LogCapture::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool LogCapture::containsSubstring(std::string_view part) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace lumora
