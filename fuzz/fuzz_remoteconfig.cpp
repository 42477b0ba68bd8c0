// Fuzz target "remoteconfig": a remote-configuration template (the JSON a fetch
// answers or `lumora sim` publishes) as the local backend reads its parameters.
// Besides not crashing: the parameters read, written as a template of their own,
// read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/firebase/RemoteConfig.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  auto json = lumora::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  using Backend = lumora::firebase::LocalRemoteConfigBackend;
  auto parameters = Backend::parametersOf(*json);
  if (!parameters) return 0;
  lumora::Value list = lumora::Value::object();
  for (const auto& [key, value] : *parameters) list[key] = {{"defaultValue", {{"value", value}}}};
  auto again = Backend::parametersOf({{"parameters", list}});
  if (!again || *again != *parameters) std::abort();
  return 0;
}
