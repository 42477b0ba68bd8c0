// Firebase's own emulators (npm firebase-tools, installed by
// scripts/setup-firebase-emulators) started on free loopback ports, for the tests that
// check our clients against the service's real protocol.
//
//   FirebaseEmulator emulator({.auth = true});
//   if (!emulator.started()) FAIL() << emulator.failure();
//   client.useEmulator("127.0.0.1", emulator.authPort());
//
// The emulators run as a process group of their own in a temporary folder and are
// stopped when the object goes. They are offline: a demo project id, no login, no
// update check.
#pragma once

#include <memory>
#include <string>

namespace lumora::test {

class FirebaseEmulator {
 public:
  struct Options {
    bool auth = false;
    bool functions = false;
    // For functions: a folder whose files (index.js, ...) become the functions source;
    // the installed firebase-functions and firebase-admin are lent to it.
    std::string functionsSource;
    std::string projectId = "demo-lumora";
  };

  // The folder of the installed tools: LUMORA_FIREBASE_TOOLS, else the default cache
  // folder; empty when neither holds an installation.
  static std::string toolsFolder();

  explicit FirebaseEmulator(Options options);
  ~FirebaseEmulator();
  FirebaseEmulator(const FirebaseEmulator&) = delete;
  FirebaseEmulator& operator=(const FirebaseEmulator&) = delete;

  bool started() const { return started_; }
  // Why the emulators did not start, with the end of their output.
  const std::string& failure() const { return failure_; }
  // Everything the emulators printed so far.
  std::string output() const;

  const std::string& projectId() const { return options_.projectId; }
  unsigned authPort() const { return authPort_; }
  unsigned functionsPort() const { return functionsPort_; }
  // "127.0.0.1:<port>", as FIREBASE_AUTH_EMULATOR_HOST and FUNCTIONS_EMULATOR_HOST take it.
  std::string authHost() const;
  std::string functionsHost() const;

 private:
  struct Process;
  Options options_;
  bool started_ = false;
  std::string failure_;
  unsigned authPort_ = 0;
  unsigned functionsPort_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace lumora::test
