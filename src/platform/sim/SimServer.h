// The app's end of `lumora sim`: a Unix-domain socket on which the user's own
// processes send commands that drive the simulated device and the application.
//
// Protocol: one JSON object per line, with the command's name under "command" and
// its arguments beside it. Every line gets one line back: {"ok":true,...} when the
// command was applied (with whatever the command answers), or
// {"ok":false,"error":"..."} when it was not. Lines that are not JSON objects, name
// no known command or are longer than kMaxLineLength are answered with an error.
// Connections from other users are refused.
//
// The server runs on the main thread: it is started there, accepts and reads on
// the main loop and calls the command handlers there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>

#include "platform/foundation/Value.h"
#include "platform/sim/SimSocketDirectory.h"

typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;

namespace lumora {

// What a command handler answers.
struct SimResult {
  bool ok = true;
  Value fields = Value::object();  // added to the answer beside "ok" when applied
  std::string error;               // why it was not applied

  static SimResult success(Value fields = Value::object()) { return {true, std::move(fields), {}}; }
  static SimResult failure(std::string error) { return {false, Value::object(), std::move(error)}; }
};

// Gets the whole request object (its "command" included).
using SimHandler = std::function<SimResult(const Value& request)>;

class SimServer {
 public:
  static constexpr std::size_t kMaxLineLength = 64 * 1024;

  SimServer(std::string bundleIdentifier, std::string directory = simSocketDirectory());
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Makes the folder, removes a stale socket left by an app that is gone, and
  // listens. Answers an error text (another instance of the app is listening, the
  // folder is not private...), or nothing when listening.
  std::optional<std::string> start();
  // Stops listening, closes every connection and removes the socket. Also done
  // when the server goes away.
  void stop();
  bool listening() const { return service_ != nullptr; }
  const std::string& socketPath() const { return socketPath_; }

  // Registers (or replaces) the handler of a command name.
  void setHandler(const std::string& command, SimHandler handler);
  void removeHandler(const std::string& command);
  bool hasHandler(const std::string& command) const { return handlers_.count(command) > 0; }

  // Handlers every server answers with when it has none of its own for the
  // command: parts of the app that know no server (plugins) register here, once,
  // usually from a static initialiser. Main thread after start-up.
  static void setSharedHandler(const std::string& command, SimHandler handler);

  // The user whose processes may connect: this process's user by default.
  void setAllowedUser(uid_t uid) { allowedUser_ = uid; }

  // Answers one request line as the server does (no trailing line break). Public
  // so that it can be tried without a socket.
  std::string answerLine(std::string_view line);

  std::size_t connectionCount() const { return connections_.size(); }

  struct Connection;

 private:
  friend struct Connection;
  void accept(GSocketConnection* connection);
  void forget(Connection* connection);

  std::string bundleIdentifier_;
  std::string directory_;
  std::string socketPath_;
  GSocketService* service_ = nullptr;
  unsigned long signalId_ = 0;
  ino_t socketInode_ = 0;
  uid_t allowedUser_;
  std::map<std::string, SimHandler> handlers_;
  std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace lumora
