// The device description and its installation identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "plugins/device/LMRDevice.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::test::TempDir;

namespace {

// MatchesRegex has to match the whole string, so a lower-case digit, a missing group or stray text
// around the identifier fails the test.
const char* const kUUIDPattern = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// The fixture starts from a fresh device and makes a defaults file in its own temporary directory
// the standard store. GoogleTest builds a new fixture object for each test, so an identifier
// stored by one test cannot be found by the next.
class DeviceInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    session.freshDevice();
    defaults = std::make_shared<lumora::UserDefaults>(dir.file("defaults.plist"));
    lumora::UserDefaults::setStandard(defaults);
  }
  void TearDown() override { session.end(); }
  lumora::AppSession session;

  // Runs getDeviceInfo through the command queue and reads the answer off the
  // script the bridge evaluated.
  Value deviceInfoThroughBridge() {
    auto controller = LMRViewController::create();
    auto engine = std::make_shared<lumora::test::RecordingEngine>();
    controller->setWebViewEngine(engine);
    // The name is mapped in lower case while the command asks for "Device", so the answer also
    // depends on the look-up accepting both spellings.
    controller->mapPluginName("device", "LMRDevice");
    // The callback id "Device1" comes back in the evaluated script, so it has to stay the same as
    // the id in `head` below.
    EXPECT_TRUE(controller->commandQueue()->execute(LMRInvokedUrlCommand(Value::array(), "Device1", "Device",
                                                                         "getDeviceInfo")));
    EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return !engine->scripts().empty(); }));
    // The expectation above records a timeout but lets the function go on, so this return keeps
    // front() from being called on an empty list.
    if (engine->scripts().empty()) return nullptr;
    const std::string& script = engine->scripts().front();
    // What stands between this head and the tail ",0, 0)" is the JSON answer. For
    // nativeCallback('Device1',1,{"a":1},0, 0) the head is 27 characters long and the cut leaves
    // {"a":1}.
    const std::string head = "nativeCallback('Device1',1,";
    auto start = script.find(head);
    // Searching from the back finds the tail that closes the call, even if the same characters
    // also occur inside the answer.
    auto end = script.rfind(",0, 0)");
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << script;
      return nullptr;
    }
    // The head is skipped after the npos check, because adding to npos would wrap around to a
    // small, valid-looking offset.
    start += head.size();
    // Text that does not parse becomes null, which the callers' checks then report as a wrong
    // answer.
    return lumora::parseJson(script.substr(start, end - start)).value_or(nullptr);
  }

  TempDir dir;
  std::shared_ptr<lumora::UserDefaults> defaults;
};

TEST_F(DeviceInfo, DescribesTheDeviceWithExactlyTheDocumentedKeys) {
  lumora::Device::current().setSystemVersion("16.4.1");
  Value info = deviceInfoThroughBridge();
  ASSERT_TRUE(info.is_object()) << info.dump();

  // Seven values and the uuid are checked below, so the count of eight makes an additional key
  // fail as well.
  EXPECT_EQ(info.size(), 8u) << info.dump();
  EXPECT_EQ(info["manufacturer"], "Apple");
  EXPECT_EQ(info["model"], "iPhone12,8");
  EXPECT_EQ(info["platform"], "iOS");
  EXPECT_EQ(info["version"], "16.4.1");
  EXPECT_EQ(info["lumora"], "7.1.1");
  EXPECT_EQ(info["isVirtual"], false);
  EXPECT_EQ(info["isiOSAppOnMac"], false);
  // This stops the test when the value is not a string, since the next check reads it as one.
  ASSERT_TRUE(info["uuid"].is_string());
  EXPECT_THAT(info["uuid"].get<std::string>(), ::testing::MatchesRegex(kUUIDPattern)) << info["uuid"];
  // The identifier was stored and reached the disk.
  EXPECT_EQ(lumora::UserDefaults(defaults->path()).stringForKey("LMRUUID"), info["uuid"].get<std::string>());
}

// The model is the simulated phone's, not the machine Lumora runs on: each screen
// profile brings its own, and `lumora sim system --model` may set another.
TEST_F(DeviceInfo, TheModelIsTheSimulatedPhonesOwn) {
  auto& device = lumora::Device::current();
  for (const auto& [profile, model] : std::vector<std::pair<std::string, std::string>>{
           {"phone", "iPhone12,8"}, {"wide", "iPhone10,2"}, {"notched", "iPhone12,3"}}) {
    ASSERT_TRUE(device.setScreenProfile(profile));
    EXPECT_EQ(deviceInfoThroughBridge()["model"], model) << profile;
  }
  // A model set by hand replaces the one the last profile brought, here "iPhone12,3".
  device.setModel("iPhone15,2");
  EXPECT_EQ(deviceInfoThroughBridge()["model"], "iPhone15,2");
  // After the reset the model is again that of the "phone" profile, read this time straight from
  // the class without the bridge.
  device.reset();
  EXPECT_EQ(LMRDevice::modelVersion(), "iPhone12,8");
}

TEST_F(DeviceInfo, IdentifierIsFixedAtFirstUseAndAStoredOneIsKept) {
  LMRDevice device;
  std::string first = device.uniqueAppInstanceIdentifier();
  // The first call stored its result, so the second has to give the same one, even where the first
  // was random.
  EXPECT_EQ(device.uniqueAppInstanceIdentifier(), first);
  // A new store (the app's data removed) gets the vendor identifier again when
  // the machine has one; a random one otherwise.
  std::string vendor = LMRDevice::vendorIdentifier(LMRDevice::kMachineIdPath,
                                                   lumora::Bundle::mainBundle()
                                                       ? lumora::Bundle::mainBundle()->bundleIdentifier()
                                                       : std::string());
  // Without a usable machine id the first identifier is random and has no expected value, so the
  // comparison is left out.
  if (!vendor.empty()) {
    EXPECT_EQ(first, vendor);
  }

  // The stored text is not shaped like a UUID and is still answered unchanged, both by the direct
  // call and through the bridge.
  defaults->setString("LMRUUID", "stored-before");
  EXPECT_EQ(device.uniqueAppInstanceIdentifier(), "stored-before");
  EXPECT_EQ(deviceInfoThroughBridge()["uuid"], "stored-before");
}

TEST_F(DeviceInfo, FirstUseTakesTheVendorIdentifierElseARandomOne) {
  auto store = [&](const char* name) { return std::make_shared<lumora::UserDefaults>(dir.file(name)); };
  std::string bundleId = lumora::Bundle::mainBundle() ? lumora::Bundle::mainBundle()->bundleIdentifier() : "";
  // The file ends with a newline, so reading the id has to cope with a line end after the 32
  // digits.
  std::string machineId = dir.write("machine-id", "0123456789abcdef0123456789abcdef\n");
  auto withId = store("with-id.plist");
  std::string vendor = LMRDevice::uniqueAppInstanceIdentifier(withId, machineId);
  EXPECT_EQ(vendor, LMRDevice::vendorIdentifier(machineId, bundleId));
  EXPECT_EQ(withId->stringForKey("LMRUUID"), vendor);

  // Two ways to have no usable id are tried: a file that does not exist, and one that holds just
  // three characters.
  for (const char* unusable : {"no-such-file", "short"}) {
    SCOPED_TRACE(unusable);
    std::string path = std::string(unusable) == "short" ? dir.write("short", "abc\n") : dir.file(unusable);
    EXPECT_EQ(LMRDevice::vendorIdentifier(path, bundleId), "");
    // Two separate stores are needed to see two random draws. With a shared store the second call
    // would return what the first had saved.
    std::string a = LMRDevice::uniqueAppInstanceIdentifier(store("a.plist"), path);
    std::string b = LMRDevice::uniqueAppInstanceIdentifier(store("b.plist"), path);
    EXPECT_THAT(a, ::testing::MatchesRegex(kUUIDPattern)) << a;
    EXPECT_NE(a, b);
    // The next round uses the same file names. Left in place, the files would hand back the
    // identifiers of this round and the second path would go untested.
    std::filesystem::remove(dir.file("a.plist"));
    std::filesystem::remove(dir.file("b.plist"));
  }
  // Once stored, the identifier no longer follows the vendor identifier.
  dir.write("machine-id", "fedcba9876543210fedcba9876543210\n");
  EXPECT_EQ(LMRDevice::uniqueAppInstanceIdentifier(withId, machineId), vendor);
}

TEST(DeviceVendorIdentifier, IsAppSpecificStableAndHidesTheMachineId) {
  TempDir dir;
  const std::string machineId = "0123456789abcdef0123456789abcdef";
  std::string path = dir.write("machine-id", machineId + "\n");
  std::string a = LMRDevice::vendorIdentifier(path, "org.example.a");
  std::string b = LMRDevice::vendorIdentifier(path, "org.example.b");
  EXPECT_THAT(a, ::testing::MatchesRegex(kUUIDPattern)) << a;
  EXPECT_EQ(a, LMRDevice::vendorIdentifier(path, "org.example.a"));
  EXPECT_NE(a, b);
  // Offset 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash come
  // before it.
  EXPECT_EQ(a[14], '8');  // version: name-based with its own hash
  // Offset 19 opens the fourth group. The standard UUID variant sets its top two bits to binary
  // 10, which leaves 8, 9, A or B.
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
  // The dashes are taken out so that the search can find a run of machine id digits that crosses a
  // group border. It looks for upper case because the identifier is written that way.
  std::string compact = a;
  std::erase(compact, '-');
  EXPECT_EQ(compact.find("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
