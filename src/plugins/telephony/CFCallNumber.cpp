/*
 * Answers script's two telephone actions. callNumber passes through three stages: the background
 * task checks the device and builds the URL, the main thread opens it, and the completion callback
 * sends the final answer. Both early exits send their own error first, so script hears of a
 * failure at any stage.
 */
#include "plugins/telephony/CFCallNumber.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"

LMR_REGISTER_PLUGIN(CFCallNumber) {
  actions.add("callNumber", &CFCallNumber::callNumber);
  actions.add("isCallSupported", &CFCallNumber::isCallSupported);
}

namespace {

// Fixed texts: the error messages script compares against.
constexpr const char* kNoFeatureCallSupported = "NoFeatureCallSupported";
constexpr const char* kCouldNotCallPhoneNumber = "CouldNotCallPhoneNumber";

}  // namespace

bool CFCallNumber::available() {
  // Parsed once and then shared; initialisation of a local static is thread-safe, which matters
  // because the actions call this off the main thread.
  static const auto probe = lumora::URL::parse("tel://");
  return probe && lumora::ui::Application::sharedApplication().canOpenURL(*probe);
}

std::string CFCallNumber::telephoneURLText(std::string_view number) {
  std::string encoded = lumora::percentEncode(number, lumora::URLCharacterSet::Query);
  // The prefix is tested on the encoded text, so that text is what gets returned. For example, "03
  // 1234" becomes "tel:03%201234".
  if (encoded.starts_with("tel:")) return encoded;
  return "tel:" + encoded;
}

void CFCallNumber::callNumber(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  // Taken out before the work is queued, so the closure owns the number and needs no reference to
  // the command.
  lumora::Value number = command.argumentAtIndex(0, nullptr, LMRArgumentKind::String);
  runInBackground(command, reply, [reply, number = std::move(number)] {
    // Comes before the number check: a device without call support reports that error even when
    // the number is missing.
    if (!available()) {
      reply(LMRPluginResult::messageAsString(LMRCommandStatusError, kNoFeatureCallSupported));
      return;
    }
    std::optional<lumora::URL> url;
    if (number.is_string()) url = lumora::URL::parse(telephoneURLText(number.get_ref<const std::string&>()));
    if (!url) {
      // No number text, or one that makes no URL: there is nothing to open.
      reply(LMRPluginResult::messageAsString(LMRCommandStatusError, kCouldNotCallPhoneNumber));
      return;
    }
    lumora::dispatch::mainAsync([reply, url = std::move(*url)] {
      lumora::ui::Application::sharedApplication().openURL(url, lumora::Value::object(), [reply](bool opened) {
        reply(opened ? LMRPluginResult::resultWithStatus(LMRCommandStatusOK)
                     : LMRPluginResult::messageAsString(LMRCommandStatusError, kCouldNotCallPhoneNumber));
      });
    });
  });
}

void CFCallNumber::isCallSupported(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  runInBackground(command, reply, [reply] { reply(LMRPluginResult::messageAsBool(LMRCommandStatusOK, available())); });
}
