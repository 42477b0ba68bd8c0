// The `lumora sim` end: sends one command to a running app and reads its answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/sim/SimSocketDirectory.h"

namespace lumora {

struct SimAnswer {
  enum class Status {
    Answered,    // `answer` holds the app's answer (which may still say "ok": false)
    NotRunning,  // no app of that bundle identifier is listening
    Failed,      // the exchange failed; `error` says why
  };
  Status status = Status::Failed;
  Value answer;
  std::string line;  // the answer as the app sent it
  std::string error;
};

class SimClient {
 public:
  // Answers longer than this are refused.
  static constexpr std::size_t kMaxAnswerLength = 16 * 1024 * 1024;

  explicit SimClient(std::string directory = simSocketDirectory());

  const std::string& directory() const { return directory_; }

  // Bundle identifiers of the apps with a socket in the folder, sorted. An app
  // that ended without cleaning up may still be listed.
  std::vector<std::string> listedApps() const;

  // Sends `request` as one line and waits up to `timeout` for the answer line.
  // Blocks: never call it on the thread that runs the app's main loop.
  SimAnswer send(std::string_view bundleIdentifier, const Value& request,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string directory_;
};

}  // namespace lumora
