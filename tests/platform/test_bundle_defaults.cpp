/*
 * Checks how app data on disk is read and written: property lists, bundle resources, strings
 * files, user defaults and container folders. The property list and strings tests parse bytes held
 * in memory, while the others work on files in a temporary folder. Values written by one
 * UserDefaults object are read back through a second one on the same path, which shows that they
 * reached the disk. Malformed input must give an empty result or a fallback, and where a file is
 * involved the log is captured to count the complaints. Two tests set environment variables, which
 * belong to the whole process, and unset them at their end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempDir.h"

using namespace lumora;
using lumora::test::AppBundleBuilder;
using lumora::test::TempDir;

TEST(PropertyList, XmlRoundTripKeepsKinds) {
  Value v = {{"s", "text"}, {"b", true}, {"i", -5}, {"d", 1.5}, {"a", {1, "x"}}};
  // The explicit length of 2 matters: a view made from the bare literal would end at its leading
  // NUL and be empty.
  v["data"] = makeBytes(std::string_view("\x00\x01", 2));
  auto xml = propertyListXml(v);
  ASSERT_TRUE(xml);
  EXPECT_EQ(parsePropertyList(*xml).value(), v);
  // A property list has no null, so the whole write fails instead of dropping the key.
  EXPECT_FALSE(propertyListXml(Value::object({{"n", nullptr}})));
  EXPECT_FALSE(parsePropertyList("<plist><dict><key>a</key>"));
  EXPECT_FALSE(parsePropertyList(""));
}

TEST(PropertyList, KeysAndTextWithNulBytes) {
  // A binary list {"ab": 1}, and the same with the key "a\0b": libplist takes such a
  // key but aborts the process when it is read, so the list is refused.
  const std::string plain(
      "bplist00\xd1\x01\x02\x52\x61\x62\x10\x01\x08\x0b\x0e\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03"
      "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10",
      51);
  // One byte longer than the plain list, for the NUL in the key. Both literals need their explicit
  // length, or the string would end at the first NUL.
  const std::string nulKey(
      "bplist00\xd1\x01\x02\x53\x61\0\x62\x10\x01\x08\x0b\x0f\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03"
      "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11",
      52);
  // The list without the NUL has to parse, so that the refusal below can be put down to the key
  // alone.
  EXPECT_EQ(parsePropertyList(plain), Value({{"ab", 1}}));
  EXPECT_FALSE(parsePropertyList(nulKey));
  // Written lists keep C strings: text or keys with a NUL byte fail instead of being cut short.
  EXPECT_FALSE(propertyListXml(Value{{"k", std::string("a\0b", 3)}}));
  EXPECT_FALSE(propertyListXml(Value{{std::string("a\0b", 3), 1}}));
}

TEST(Bundle, InfoResourcesAndStrings) {
  TempDir dir;
  std::string path = AppBundleBuilder(dir)
                         .info("CFBundleDisplayName", "Hello")
                         .file("www/index.html", "<html>")
                         .file("www/css/app.css", "body{}")
                         .file("fr.lproj/Localizable.strings",
                               "/* c */ \"OK\" = \"D'accord\";\n// line\n\"q\" = \"a \\\"b\\\"\\n\";")
                         .file("en.lproj/Localizable.strings", "\"OK\" = \"Okay\"; \"Cancel\" = \"Cancel\";")
                         .build();
  Bundle bundle(path);
  EXPECT_EQ(bundle.bundleIdentifier(), "org.lumora.test");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleDisplayName"), "Hello");
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("missing").is_null());
  EXPECT_EQ(bundle.pathForResource("index", "html", "www").value(), path + "/www/index.html");
  // With an empty type the name already carries its extension, and no dot is added.
  EXPECT_EQ(bundle.pathForResource("app.css", "", "www/css").value(), path + "/www/css/app.css");
  EXPECT_FALSE(bundle.pathForResource("nothing", "html", "www"));
  EXPECT_FALSE(bundle.pathForResource("www"));  // a folder is no resource

  // The region is not needed for a match: fr_FR finds the fr.lproj folder.
  setenv("LANGUAGE", "fr_FR", 1);
  EXPECT_EQ(bundle.localizedString("OK"), "D'accord");
  EXPECT_EQ(bundle.localizedString("q"), "a \"b\"\n");
  EXPECT_EQ(bundle.localizedString("Cancel"), "Cancel");
  // A key found in no table comes back unchanged, so callers always have text to show.
  EXPECT_EQ(bundle.localizedString("unknown key"), "unknown key");
  unsetenv("LANGUAGE");
}

TEST(Bundle, MalformedFilesLogAndFallBack) {
  TempDir dir;
  dir.write("B/Info.plist", "<plist><dict><key>x");
  dir.write("B/en.lproj/Localizable.strings", "\"OK\" = ");
  // Capturing starts before the bundle exists, so that messages from its construction are counted
  // as well as those from the lookup.
  LogCapture log;
  Bundle bundle(dir.file("B"));
  EXPECT_TRUE(bundle.infoDictionary().empty());
  EXPECT_EQ(bundle.localizedString("OK"), "OK");
  // One line for each of the two broken files.
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.containsSubstring("Info.plist"));
}

TEST(StringsFile, Forms) {
  // Words may stand without quotes, and an entry without a value stands for itself: "c"; maps c to
  // c.
  EXPECT_EQ(parseStringsFile("a = b; \"c\";").value(),
            (std::map<std::string, std::string>{{"a", "b"}, {"c", "c"}}));
  // UTF-16 little-endian with a byte-order mark, as Xcode often writes them.
  std::string utf16("\xFF\xFE\"\0k\0\"\0=\0\"\0\xE9\0\"\0;\0", 18);
  // The 18 bytes are the two-byte mark and eight two-byte characters. The result is UTF-8, so the
  // single unit E9 comes back as the two bytes of "é".
  EXPECT_EQ(parseStringsFile(utf16).value().at("k"), "é");
  EXPECT_EQ(parseStringsFile("\"u\" = \"\\U00e9\";").value().at("u"), "é");
  // In turn: no closing semicolon, no equals sign, an unclosed comment and an unclosed quote. Each
  // one fails the whole parse.
  for (const char* bad : {"\"a\" = \"b\"", "\"a\" \"b\";", "/* open", "\"a = b;"}) {
    EXPECT_FALSE(parseStringsFile(bad)) << bad;
  }
}

TEST(UserDefaults, TypedValuesPersistAtomically) {
  TempDir dir;
  std::string file = dir.file("Library/Preferences/org.lumora.test.plist");
  {
    // The inner scope ends this object before the file is opened again, so nothing below can come
    // from its memory.
    UserDefaults d(file);
    EXPECT_FALSE(d.stringForKey("s"));
    EXPECT_FALSE(d.boolForKey("b"));
    EXPECT_TRUE(d.setString("s", "v"));
    EXPECT_TRUE(d.setBool("b", true));
    EXPECT_TRUE(d.setInteger("i", 42));
    EXPECT_TRUE(d.setDouble("d", 2.5));
    EXPECT_TRUE(d.removeObjectForKey("i"));
    EXPECT_TRUE(d.synchronize());
  }
  UserDefaults again(file);
  EXPECT_EQ(again.stringForKey("s").value(), "v");
  EXPECT_TRUE(again.boolForKey("b"));
  EXPECT_TRUE(again.objectForKey("i").is_null());
  EXPECT_EQ(again.doubleForKey("d"), 2.5);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files stay behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file("Library/Preferences"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(UserDefaults, ValuesTheFileCannotHoldAreRefused) {
  TempDir dir;
  std::string file = dir.file("p.plist");
  UserDefaults d(file);
  LogCapture log;
  EXPECT_FALSE(d.setString("k", std::string("a\0b", 3)));
  // The refused value must not stay in memory either, where it would spoil every later write of
  // the file.
  EXPECT_TRUE(d.objectForKey("k").is_null());
  EXPECT_TRUE(d.setString("other", "v"));  // later values still reach the disk
  // Read while the first object is still alive and without a call to synchronize, so setString
  // itself must have written the file.
  EXPECT_EQ(UserDefaults(file).stringForKey("other").value(), "v");
}

TEST(UserDefaults, IntegersOfRealsOutsideTheRange) {
  TempDir dir;
  std::string file = dir.write("p.plist", R"(<plist version="1.0"><dict>
    <key>big</key><real>1e300</real><key>small</key><real>-1e300</real><key>nan</key><real>nan</real>
    <key>plain</key><real>-2.75</real></dict></plist>)");
  UserDefaults d(file);
  // Converting a real outside the range of int64 is undefined in C++, so such values are clamped
  // to the nearest limit and NaN gives 0. Reals in range lose their fraction toward zero: -2.75
  // gives -2, not -3.
  EXPECT_EQ(d.integerForKey("big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d.integerForKey("small"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(d.integerForKey("nan"), 0);
  EXPECT_EQ(d.integerForKey("plain"), -2);
}

TEST(UserDefaults, MalformedFileIsKeptAside) {
  TempDir dir;
  std::string file = dir.write("p.plist", "not a plist at all");
  LogCapture log;
  UserDefaults d(file);
  // Opening the file logs the problem once but leaves it alone. The first write then moves the old
  // content to a .corrupt file beside it before the new list takes its place.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(dir.read("p.plist"), "not a plist at all");  // reading changes nothing
  EXPECT_TRUE(d.setString("k", "v"));
  EXPECT_EQ(dir.read("p.plist.corrupt"), "not a plist at all");
  EXPECT_EQ(UserDefaults(file).stringForKey("k").value(), "v");
}

TEST(AppContainer, Folders) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto c = AppContainer::forBundle("org.example.app");
  EXPECT_EQ(c.root(), dir.path() + "/lumora/org.example.app");
  // The leading dot and the slashes each become an underscore, so "../../etc" turns into the one
  // folder name "_._.._etc" and cannot climb out of the data folder.
  EXPECT_EQ(AppContainer::forBundle("../../etc").root(), dir.path() + "/lumora/_._.._etc");
  EXPECT_TRUE(c.createDirectories());
  for (const auto& d : {c.documents(), c.library(), c.caches(), c.tmp(), c.preferences()}) {
    EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
  }
  // An explicit root is used as it stands: neither XDG_DATA_HOME, still set here, nor the
  // identifier is added to it.
  EXPECT_EQ(AppContainer::forBundle("x", dir.path() + "/explicit").root(), dir.path() + "/explicit");
  unsetenv("XDG_DATA_HOME");
}
