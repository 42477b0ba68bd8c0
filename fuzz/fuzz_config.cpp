// Fuzz target "config": arbitrary bytes as a configuration file. Reading must
// never crash, hang or touch anything the document names; whatever was read is
// then put through the typed look-ups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/LMRConfigParser.h"
#include "bridge/LMRSettings.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  LMRConfigParser config;
  auto parser =
      LMRXMLParser::parserWithData(std::string_view(reinterpret_cast<const char*>(data), size));
  parser->parse(config);

  const lumora::Value& settings = config.settings();
  for (const auto& [key, value] : settings.items()) {
    (void)lumoraBoolSettingForKey(settings, key, true);
    (void)lumoraFloatSettingForKey(settings, key, 0.0);
    (void)lmr_boolValue(value);
  }
  for (const auto& name : config.startupPluginNames()) (void)config.pluginsDict().contains(name);
  return 0;
}
