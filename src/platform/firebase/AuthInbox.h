// What a person would receive from the identity service on the simulated device: text
// messages with phone verification codes, and e-mails (verification, password reset,
// change of address) with their links and codes. `lumora sim sms|mail` lists them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::firebase {

struct AuthMessage {
  std::string to;        // phone number or e-mail address
  std::string kind;      // "sms", or the e-mail's request type ("VERIFY_EMAIL", "PASSWORD_RESET", ...)
  std::string text;      // what the person reads
  std::string code;      // the code in it
  std::string link;      // e-mails: the action link
  std::int64_t sentMillis = 0;
};

class AuthInbox {
 public:
  static AuthInbox& shared();
  void deliver(AuthMessage message);
  std::vector<AuthMessage> sms() const;
  std::vector<AuthMessage> mail() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AuthMessage> messages_;
};

}  // namespace lumora::firebase
