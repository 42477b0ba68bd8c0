// Fuzz target "plist": property lists, XML or binary, as Info.plist and the user
// defaults store are read, and the typed look-ups over what was read. Besides not
// crashing: a list that was read and can be written must read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Equal, with doubles compared by value (NaN equal to NaN) and whole numbers
// equal whichever integer kind holds them.
bool same(const lumora::Value& a, const lumora::Value& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A folder of our own for the files the readers take, removed at exit.
const std::string& folder() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string& path = *[] {
    auto* made = new std::string((std::filesystem::temp_directory_path() / "lumora-fuzz-plist-XXXXXX").string());
    if (!mkdtemp(made->data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return made;
  }();
  return path;
}

void readAsStores(std::string_view bytes) {
  const std::string file = folder() + "/Info.plist";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  // The same file as the preferences store and as the Info.plist of a bundle.
  lumora::UserDefaults defaults(file);
  lumora::Bundle bundle(folder());
  for (const auto& [key, value] : bundle.infoDictionary().items()) {
    (void)value;
    (void)defaults.stringForKey(key);
    (void)defaults.boolForKey(key);
    (void)defaults.integerForKey(key);
    (void)defaults.doubleForKey(key);
  }
  (void)bundle.bundleIdentifier();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readAsStores(bytes);
  auto value = lumora::parsePropertyList(bytes);
  if (!value) return 0;
  auto xml = lumora::propertyListXml(*value);
  if (!xml) return 0;
  auto again = lumora::parsePropertyList(*xml);
  if (!again || !same(*again, *value)) std::abort();
  return 0;
}
