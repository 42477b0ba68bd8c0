// Fuzz target "analytics": an analytics event as script sends it (first line: the
// event's name; the rest: its parameters as JSON) checked by the service's rules.
// Besides not crashing: parameters the rules accept are a dictionary of at most 25
// named entries that, written as JSON, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/firebase/Analytics.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  using Rules = lumora::firebase::AnalyticsRules;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string name = text.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : text.substr(newline + 1);

  if (!Rules::checkEventName(name) && name.empty()) std::abort();
  if (!Rules::checkUserPropertyName(name) && name.empty()) std::abort();
  Rules::checkUserPropertyValue(rest);

  auto parameters = lumora::parseJson(rest);
  if (!parameters || Rules::checkParameters(*parameters) || parameters->is_null()) return 0;
  if (!parameters->is_object() || parameters->size() > Rules::kMaxParameters) std::abort();
  for (const auto& [key, value] : parameters->items()) {
    if (key.empty()) std::abort();
    (void)value;
  }
  auto written = lumora::toJson(*parameters);
  if (!written || lumora::parseJson(*written) != parameters) std::abort();
  return 0;
}
