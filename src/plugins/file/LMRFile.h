// The file plugin: script reads and writes files through file-system URLs
// ("lmrfile://localhost/<file system>/<path>" or plain "file://" URLs) and gets
// entry dictionaries back; the plugin parses the arguments, finds the file system the
// URL names in its registry and hands the work to it.
//
// The registry, built once in pluginInitialize, is by default, in order (the index is
// the "type" of requestFileSystem): "temporary", "persistent", "assets-library",
// "library", "library-nosync", "documents", "documents-nosync", "cache", "bundle",
// "root". The preference "iosPersistentFileLocation" ("library" or "compatibility")
// picks the root of "persistent"; "iosExtraFileSystems" lists the extra ones. As on
// the phone, the app reaches its own files only: "bundle" is read-only, and "root",
// whose paths are named from "/", reaches the app's container (read and write) and
// its bundle (read only); anything else answers LMRFileErrorSecurity.
//
// Reads, writes, copies and moves run on a background queue; every other action
// answers on the main thread.
//
// Starting the plugin also registers LMRFilesystemURLProtocol, through which the
// app's native loads and its web views read "lmrfile" URLs; the plugin becomes the
// one those loads use (filePlugin) only once its registry is complete. Pages are not served the
// "root" file system unless the preference "AllowRootFileSystemInWebContent" is true.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRPlugin.h"
#include "plugins/file/LMRFileSystem.h"
#include "plugins/file/LMRFilesystemURL.h"

class LMRFile : public LMRPlugin {
 public:
  // Called with the message of a configuration error that must stop the app. The
  // default logs the message and ends the process with status 1; tests replace it.
  using ConfigurationErrorHandler = std::function<void(const std::string& message)>;
  static void setConfigurationErrorHandler(ConfigurationErrorHandler handler);

  // The plugin initialised last, or nothing.
  static std::shared_ptr<LMRFile> filePlugin();

  void pluginInitialize() override;

  // Actions.
  void requestFileSystem(const LMRInvokedUrlCommand& command);
  void requestAllFileSystems(const LMRInvokedUrlCommand& command);
  void requestAllPaths(const LMRInvokedUrlCommand& command);
  void resolveLocalFileSystemURI(const LMRInvokedUrlCommand& command);
  void getFile(const LMRInvokedUrlCommand& command);
  void getDirectory(const LMRInvokedUrlCommand& command);
  void getParent(const LMRInvokedUrlCommand& command);
  void setMetadata(const LMRInvokedUrlCommand& command);
  void remove(const LMRInvokedUrlCommand& command);
  void removeRecursively(const LMRInvokedUrlCommand& command);
  void copyTo(const LMRInvokedUrlCommand& command);
  void moveTo(const LMRInvokedUrlCommand& command);
  void getFileMetadata(const LMRInvokedUrlCommand& command);
  void readEntries(const LMRInvokedUrlCommand& command);
  void readAsText(const LMRInvokedUrlCommand& command);
  void readAsDataURL(const LMRInvokedUrlCommand& command);
  void readAsArrayBuffer(const LMRInvokedUrlCommand& command);
  void readAsBinaryString(const LMRInvokedUrlCommand& command);
  void truncate(const LMRInvokedUrlCommand& command);
  void write(const LMRInvokedUrlCommand& command);
  void testFileExists(const LMRInvokedUrlCommand& command);
  void testDirectoryExists(const LMRInvokedUrlCommand& command);
  void getFreeDiskSpace(const LMRInvokedUrlCommand& command);
  void _getLocalFilesystemPath(const LMRInvokedUrlCommand& command);

  // The registry. Loads read it on worker threads while the main thread may still
  // add to it: each change replaces the whole list, and readers work on the list as
  // it was when they took it.
  using Registry = std::vector<std::shared_ptr<LMRFileSystem>>;
  Registry fileSystems() const { return *registry(); }
  void registerFilesystem(const std::shared_ptr<LMRFileSystem>& fileSystem);
  std::shared_ptr<LMRFileSystem> fileSystemByName(const std::string& name) const;
  std::shared_ptr<LMRFileSystem> filesystemForURL(const LMRFilesystemURL& url) const;
  // A "file://" text is mapped onto a registered file system (symbolic links
  // resolved); any other text is parsed as a file-system URL.
  LMRFilesystemURL fileSystemURLforArg(const std::string& argument) const;
  // The URL with the shortest full path among the file systems that contain the
  // native path; on equal lengths the earlier one wins.
  std::optional<LMRFilesystemURL> fileSystemURLforLocalPath(const std::string& path) const;
  lumora::Value makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName, bool isDirectory) const;
  std::optional<std::string> filesystemPathForURL(const LMRFilesystemURL& url) const;
  static std::string getMimeTypeFromPath(const std::string& path);
  // Whether web content may read `fileSystem` through "lmrfile" URLs: every one but
  // "root", which only when the app's preference asks for it.
  bool servesToWebContent(const LMRFileSystem& fileSystem) const;

  const std::string& rootDocsPath() const { return rootDocsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }
  const std::string& appTempPath() const { return appTempPath_; }

 private:
  // What an argument names: its file-system URL and the registered file system the
  // URL points into (none when no registered file system has that name).
  struct Resolved {
    LMRFilesystemURL url;
    std::shared_ptr<LMRFileSystem> fileSystem;
    explicit operator bool() const { return fileSystem != nullptr; }
  };
  // Argument `index` resolved (fileSystemURLforArg); anything but text resolves as
  // empty text, to no file system. The actions answer IOError NotFound when it has
  // no file system.
  Resolved resolveArgument(const LMRInvokedUrlCommand& command, std::size_t index) const;

  void removeEntry(const LMRInvokedUrlCommand& command, bool recursive);
  void copyOrMove(const LMRInvokedUrlCommand& command, bool copy);
  // The read actions: resolves the URL and the range (arguments `startIndex` and the
  // one after it) and runs `read` in the background with the command's reply.
  using ReadTask = std::function<void(const std::shared_ptr<LMRFileSystem>& fileSystem, const LMRFilesystemURL& url,
                                      std::int64_t start, std::int64_t end, const LMRReply& reply)>;
  void readInBackground(const LMRInvokedUrlCommand& command, std::size_t startIndex, ReadTask read);
  // Reads the whole range and answers with `answer`'s result.
  void readAs(const LMRInvokedUrlCommand& command, std::size_t startIndex,
              std::function<LMRPluginResult::Ptr(lumora::Bytes, const std::string& mimeType)> answer);
  // Hands the range to the sink `makeSink` makes for the reply, piece by piece as it
  // is read (data URLs are encoded as they come, byte buffers read in place).
  void readInPieces(const LMRInvokedUrlCommand& command,
                    std::function<std::shared_ptr<LMRFileReadSink>(LMRReply)> makeSink);

  // The registry as it stands now (never null). Hold the pointer while using the list:
  // `for (x : *registry())` loops over a list that a change may free meanwhile.
  std::shared_ptr<const Registry> registry() const;

  mutable std::mutex registryMutex_;
  std::shared_ptr<const Registry> registry_ = std::make_shared<const Registry>();
  std::string rootDocsPath_;
  std::string appLibraryPath_;
  std::string appTempPath_;
  std::atomic<bool> rootInWebContent_{false};  // read by loads on other threads
};

// The preference that lets pages read the "root" file system (default false).
inline constexpr const char* kLMRAllowRootFileSystemInWebContent = "AllowRootFileSystemInWebContent";
