// Stands in the registry for a file system whose backing store this build does not
// have yet (the photo library's "assets-library"), so that the registry's indices are
// those script expects. It finds nothing and changes nothing.
#pragma once

#include "plugins/file/LMRFileSystem.h"

// Each override ignores its URL and gives a fixed answer: lookups and reads report not found, and
// changes are refused as a modification that is not allowed. The exception is setMetadataForURL,
// which returns a bare error status with no file error code. The callback methods call back before
// they return, so a caller must be ready for the answer during the call itself.
class LMRPlaceholderFilesystem : public LMRFileSystem {
 public:
  explicit LMRPlaceholderFilesystem(std::string name) : LMRFileSystem(std::move(name)) {}

  Result entryForLocalURI(const LMRFilesystemURL&) override { return notFound(); }
  Result getFileForURL(const LMRFilesystemURL&, const std::string&, const lumora::Value&) override {
    return notFound();
  }
  Result getParentForURL(const LMRFilesystemURL&) override { return notFound(); }
  Result setMetadataForURL(const LMRFilesystemURL&, const lumora::Value&) override {
    return LMRPluginResult::resultWithStatus(LMRCommandStatusError);
  }
  Result removeFileAtURL(const LMRFilesystemURL&) override { return refused(); }
  Result recursiveRemoveFileAtURL(const LMRFilesystemURL&) override { return refused(); }
  Result readEntriesAtURL(const LMRFilesystemURL&) override { return notFound(); }
  Result truncateFileAtURL(const LMRFilesystemURL&, std::uint64_t) override { return refused(); }
  Result writeToFileAtURL(const LMRFilesystemURL&, const lumora::Bytes&, bool) override { return refused(); }
  void copyFileToURL(const LMRFilesystemURL&, const std::string&, const std::shared_ptr<LMRFileSystem>&,
                     const LMRFilesystemURL&, bool, ResultCallback callback) override {
    callback(refused());
  }
  void readFileAtURL(const LMRFilesystemURL&, std::int64_t, std::int64_t, ReadCallback callback) override {
    callback(std::nullopt, std::string(), LMRFileErrorNotFound);
  }
  void getFileMetadataForURL(const LMRFilesystemURL&, ResultCallback callback) override { callback(notFound()); }
  std::optional<lumora::Value> makeEntryForLocalURL(const LMRFilesystemURL&) override { return std::nullopt; }
  // Builds the entry from the text of the path alone, so it succeeds although no such file can be
  // found. A directory "/a/b" gets fullPath "/a/b/" and name "b"; an empty directory path gets
  // fullPath "/" and an empty name.
  lumora::Value makeEntryForPath(const std::string& fullPath, bool isDirectory) override {
    std::string path = fullPath;
    if (isDirectory && (path.empty() || path.back() != '/')) path += "/";
    // The name is cut from a copy without trailing slashes, since the last slash of "/a/b/" would
    // otherwise leave an empty name. One character is kept, so "/" stays whole and is its own
    // name.
    std::string trimmed = fullPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    std::string last = trimmed == "/" || slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return lumora::Value{{"isFile", !isDirectory}, {"isDirectory", isDirectory}, {"name", last},
                         {"fullPath", path},       {"filesystemName", name()},  {"nativeURL", ""}};
  }

 private:
  static Result notFound() { return LMRPluginResult::messageAsInt(LMRCommandStatusIOError, LMRFileErrorNotFound); }
  static Result refused() {
    return LMRPluginResult::messageAsInt(LMRCommandStatusIOError, LMRFileErrorNoModificationAllowed);
  }
};
