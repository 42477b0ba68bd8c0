// Fuzz target "push": a remote notification's payload as the push service turns it
// into the notification the system shows. Besides not crashing: the request carries
// the payload whole, its text comes from the payload's "aps" alert, and the payload
// written as JSON reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/services/PushService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  auto payload = lumora::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  using lumora::PushService;
  PushService::isContentAvailable(*payload);
  if (auto request = PushService::requestForPayload(*payload)) {
    if (request->content.userInfo != *payload) std::abort();
    const lumora::Value& whole = *payload;
    const auto& alert = whole["aps"]["alert"];
    if (alert.is_string() && request->content.body != alert.get<std::string>()) std::abort();
  }
  auto written = lumora::toJson(*payload);
  if (!written || lumora::parseJson(*written) != payload) std::abort();
  return 0;
}
