/*
 * Answers the web application's request for device information and derives the identifier that
 * goes with it. getDeviceInfo() sends the dictionary built by deviceProperties(), which asks for
 * the installation identifier on the way. That identifier comes from the defaults store if
 * present, else from a hash of machine id and bundle identifier, else from a random UUID. A first
 * request can therefore write to the defaults.
 */
#include "plugins/device/LMRDevice.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Sha256.h"

LMR_REGISTER_PLUGIN(LMRDevice) { actions.add("getDeviceInfo", &LMRDevice::getDeviceInfo); }

namespace {

// Fixed text: the stored key apps' saved identifiers live under.
constexpr const char* kUUIDKey = "LMRUUID";

std::string bundleIdentifier() {
  auto bundle = lumora::Bundle::mainBundle();
  return bundle ? bundle->bundleIdentifier() : std::string();
}

// The machine id: 32 hexadecimal digits on the file's first line.
std::string readMachineId(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  // Counted after trailing white space is gone, so a carriage return does no harm, while a
  // 36-character hyphenated UUID is rejected.
  if (line.size() != 32) return {};
  for (char c : line) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  return line;
}

}  // namespace

std::string LMRDevice::lumoraVersion() {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d", 7, 1, 1);
  return text;
}

std::string LMRDevice::modelVersion() { return lumora::Device::current().model(); }

std::string LMRDevice::vendorIdentifier(const std::string& machineIdPath, const std::string& bundleIdentifier) {
  std::string machineId = readMachineId(machineIdPath);
  if (machineId.empty()) return {};
  lumora::Sha256Digest digest = lumora::sha256(machineId + bundleIdentifier);
  // A name-based UUID: version 8 (own hash), RFC 4122 variant.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x80);
  // Keeps the low six bits and sets the top two to 10, so 0xC5 becomes 0x85 and this group starts
  // with 8, 9, A or B.
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string uuid;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. The digest's
    // other 16 bytes are unused.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += hex[digest[i] >> 4];
    uuid += hex[digest[i] & 0x0f];
  }
  return uuid;
}

std::string LMRDevice::uniqueAppInstanceIdentifier(const std::shared_ptr<lumora::UserDefaults>& defaults,
                                                   const std::string& machineIdPath) {
  if (defaults) {
    // A stored text wins without any check, so the identifier stays the same even if the machine
    // id later changes.
    if (auto stored = defaults->stringForKey(kUUIDKey)) return *stored;
  }
  std::string identifier = vendorIdentifier(machineIdPath, bundleIdentifier());
  // A random identifier lasts only through the store below; with null defaults, each call would
  // give another one.
  if (identifier.empty()) identifier = lumora::makeUUIDString();
  if (defaults) {
    defaults->setString(kUUIDKey, identifier);
    defaults->synchronize();
  }
  return identifier;
}

std::string LMRDevice::uniqueAppInstanceIdentifier() {
  return uniqueAppInstanceIdentifier(lumora::UserDefaults::standard());
}

lumora::Value LMRDevice::deviceProperties() {
  return lumora::Value{
      {"manufacturer", "Apple"},
      {"model", modelVersion()},
      {"platform", "iOS"},
      {"version", lumora::Device::current().systemVersion()},
      {"uuid", uniqueAppInstanceIdentifier()},
      {"lumora", lumoraVersion()},
      {"isVirtual", isVirtual()},
      {"isiOSAppOnMac", isiOSAppOnMac()},
  };
}

void LMRDevice::getDeviceInfo(const LMRInvokedUrlCommand& command) {
  auto result = LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, deviceProperties());
  // Without a delegate there is nobody to answer, and the result is dropped.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}
