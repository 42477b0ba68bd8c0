// Waiting for the authentication client's completions in tests, and where the codes a
// person would receive are read: the device's inbox (embedded identity service) or
// the Auth emulator's own lists.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/firebase/AuthClient.h"
#include "platform/firebase/AuthInbox.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/JsonHttp.h"

namespace authtest {

namespace fb = lumora::firebase;
using lumora::Value;

// Turns the authentication client's callbacks into plain return values that a test can check line
// by line. Each wait helper starts one call with a completion that fills local variables, pumps
// the dispatch loop for up to 30 seconds until that completion has run, and returns what it
// stored. CodeSource puts the device's inbox and the emulator's HTTP lists behind the same two
// lookups, so one test body can run against either. offMain goes the other way: it moves a
// blocking request to a background queue while the calling thread keeps pumping.
struct UserOutcome {
  std::shared_ptr<fb::FirebaseUser> user;
  std::optional<fb::AuthError> error;
  int code() const { return error ? error->code : 0; }
};

inline UserOutcome waitUser(const std::function<void(fb::UserCallback)>& start) {
  UserOutcome outcome;
  bool done = false;
  start([&](std::shared_ptr<fb::FirebaseUser> user, std::optional<fb::AuthError> error) {
    outcome = {std::move(user), std::move(error)};
    done = true;
  });
  // EXPECT records a timeout and carries on, since ASSERT cannot be used in a function that
  // returns a value. The caller then gets the default outcome: a null user and code 0.
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30))) << "no answer";
  return outcome;
}

// 0 for success, else the error code.
inline int waitError(const std::function<void(fb::ErrorCallback)>& start) {
  std::optional<fb::AuthError> error;
  bool done = false;
  start([&](std::optional<fb::AuthError> e) {
    error = std::move(e);
    done = true;
  });
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30))) << "no answer";
  return error ? error->code : 0;
}

struct TextOutcome {
  std::string text;
  int code = 0;
};
inline TextOutcome waitText(const std::function<void(fb::TextCallback)>& start) {
  TextOutcome outcome;
  bool done = false;
  start([&](std::optional<std::string> text, std::optional<fb::AuthError> error) {
    // Missing text becomes an empty string, so tell failure by the code and not by the text.
    outcome = {text.value_or(""), error ? error->code : 0};
    done = true;
  });
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30))) << "no answer";
  return outcome;
}

inline std::optional<fb::IDTokenResult> waitTokenResult(const std::shared_ptr<fb::FirebaseUser>& user, bool force) {
  std::optional<fb::IDTokenResult> result;
  bool done = false;
  // The error is dropped here; a failed call shows only as an empty result.
  user->getIDTokenResult(force, [&](std::optional<fb::IDTokenResult> r, std::optional<fb::AuthError>) {
    result = std::move(r);
    done = true;
  });
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30)));
  return result;
}

// Where the codes sent to a phone or an address can be read.
struct CodeSource {
  std::function<std::string(const std::string& phone)> sms;
  std::function<std::string(const std::string& email, const std::string& requestType)> mail;

  static CodeSource inbox() {
    return {[](const std::string& phone) {
              std::string code;
              for (const auto& m : fb::AuthInbox::shared().sms()) {
                // There is no break, so the last match in list order wins: with 111 and then 222
                // sent to one phone, 222 is returned. No match gives an empty string.
                if (m.to == phone) code = m.code;
              }
              return code;
            },
            [](const std::string& email, const std::string& type) {
              std::string code;
              for (const auto& m : fb::AuthInbox::shared().mail()) {
                // The kind has to match too, since one address can hold mails of several kinds.
                if (m.to == email && m.kind == type) code = m.code;
              }
              return code;
            }};
  }

  static CodeSource emulator(const std::string& host, const std::string& projectId) {
    // Ends in a slash so that the list names can be appended directly. The lambdas capture it by
    // value because they outlive this call.
    const std::string base = "http://" + host + "/emulator/v1/projects/" + projectId + "/";
    return {[base](const std::string& phone) {
              std::string code;
              auto answer = lumora::net::JsonHttpClient(10).get(base + "verificationCodes");
              if (answer) {
                // A reply without the list falls back to an empty array, which gives the same
                // empty code as no match.
                for (const auto& entry : answer->body.value("verificationCodes", Value::array())) {
                  if (lumora::stringOr(entry, "phoneNumber") == phone) code = lumora::stringOr(entry, "code");
                }
              }
              return code;
            },
            [base](const std::string& email, const std::string& type) {
              std::string code;
              auto answer = lumora::net::JsonHttpClient(10).get(base + "oobCodes");
              if (answer) {
                for (const auto& entry : answer->body.value("oobCodes", Value::array())) {
                  // A change of address is mailed to the new one.
                  std::string to = lumora::stringOr(entry, "newEmail");
                  // Entries without a new address are matched by their ordinary one.
                  if (to.empty()) to = lumora::stringOr(entry, "email");
                  if (to == email && lumora::stringOr(entry, "requestType") == type) {
                    code = lumora::stringOr(entry, "oobCode");
                  }
                }
              }
              return code;
            }};
  }
};

// Blocking calls run off the main thread (the completions need the main loop turning).
inline lumora::net::JsonHttpResponse offMain(const std::function<lumora::net::JsonHttpResponse()>& work) {
  lumora::net::JsonHttpResponse response;
  bool done = false;
  lumora::dispatch::globalAsync([&] {
    auto r = work();
    // The result is handed over on the main queue, so response and done are written where the
    // pumping reads them. r is captured by copy because the worker's own variable is gone once its
    // block returns.
    lumora::dispatch::mainAsync([&, r] {
      response = r;
      done = true;
    });
  });
  // Unlike the wait helpers, a timeout records no test failure here; the default response is
  // returned.
  lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30));
  return response;
}

}  // namespace authtest
