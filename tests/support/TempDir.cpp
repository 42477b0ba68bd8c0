/*
 * Gives a test its own folder on disk and builds app bundles in it. TempDir creates the folder at
 * construction and deletes it with its contents at destruction. AppBundleBuilder gathers values in
 * memory through chained calls and writes them only in build(), through a TempDir it holds by
 * reference and which must outlive it.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/foundation/PropertyList.h"

namespace lumora::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, since an exception leaving a
  // destructor would end the process.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view relative, std::string_view contents) const {
  std::filesystem::path p = file(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p.string();
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(file(relative), std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened reads as an empty string, not as an error.
  s << in.rdbuf();
  return s.str();
}

AppBundleBuilder::AppBundleBuilder(const TempDir& dir, std::string name)
    : dir_(dir), name_(std::move(name)) {
  info_["CFBundleIdentifier"] = "org.lumora.test";
}

AppBundleBuilder& AppBundleBuilder::info(const std::string& key, Value value) {
  info_[key] = std::move(value);
  return *this;
}

AppBundleBuilder& AppBundleBuilder::config(std::string xml) {
  config_ = std::move(xml);
  return *this;
}

AppBundleBuilder& AppBundleBuilder::file(const std::string& relative, std::string contents) {
  files_.emplace_back(relative, std::move(contents));
  return *this;
}

std::string AppBundleBuilder::build() {
  dir_.write(name_ + "/Info.plist", propertyListXml(info_).value());
  if (!config_.empty()) dir_.write(name_ + "/config.xml", config_);
  // The files come last, so one named Info.plist or config.xml replaces what was written above.
  for (const auto& [relative, contents] : files_) dir_.write(name_ + "/" + relative, contents);
  std::filesystem::create_directories(dir_.file(name_));
  return dir_.file(name_);
}

}  // namespace lumora::test
