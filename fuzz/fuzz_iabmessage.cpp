// Fuzz target "iabmessage": a message that a page in the in-app browser posts to
// webkit.messageHandlers.lumora_iab, read the way the browser plugin reads it: an
// object {"id": callback id, "d": JSON text of an array} answers an injection, a
// text of a JSON object or array is a "message" event. Besides not crashing: only
// the browser's own callback ids ("InAppBrowser" and digits) are taken, and what is
// read from the page, written back as the plugin sends it on, reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/Log.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"

namespace {

// What the page's text says, written back as JSON and read again.
void roundTrip(const std::string& text) {
  auto parsed = lumora::parseJson(text, false);
  if (!parsed) return;
  auto written = lumora::toJson(*parsed);
  if (!written || lumora::parseJson(*written, false) != parsed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  auto body = lumora::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  if (body->is_object()) {
    auto id = body->find("id");
    if (id == body->end() || !id->is_string()) return 0;
    const std::string& callbackId = id->get_ref<const std::string&>();
    if (LMRWKInAppBrowser::isValidCallbackId(callbackId) &&
        (callbackId.rfind("InAppBrowser", 0) != 0 || callbackId.size() > 22 ||
         callbackId.find_first_not_of("0123456789", 12) != std::string::npos)) {
      std::abort();
    }
    if (auto d = body->find("d"); d != body->end() && d->is_string()) roundTrip(d->get_ref<const std::string&>());
  } else if (body->is_string()) {
    roundTrip(body->get_ref<const std::string&>());
  }
  return 0;
}
