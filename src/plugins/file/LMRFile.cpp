/*
 * Answers script's file commands by turning each URL argument into a file-system URL plus the
 * registered file system of that name, then handing the work to that file system. pluginInitialize
 * builds the registry from the app's container and settings, and has to run before commands can
 * find anything. The registry is an immutable list replaced under a mutex, so commands and loads
 * on other threads work on a snapshot. Short operations reply directly; copies, moves, reads and
 * writes go through runInBackground, and their tasks own the file systems and the reply they use.
 * Reads either gather the whole range first or stream it through a sink that builds the answer
 * piece by piece.
 */
#include "plugins/file/LMRFile.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "plugins/file/LMRAssetLibraryFilesystem.h"
#include "plugins/file/LMRBackupExclusion.h"
#include "plugins/file/LMRFilesystemURLProtocol.h"
#include "plugins/file/LMRLocalFilesystem.h"
#include "plugins/file/LMRLocalFilesystemSupport.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;
using lumora::Value;
using lmr_local_fs::ioError;

// The texts are the action names script calls; an action missing here cannot be reached even when
// its method exists.
LMR_REGISTER_PLUGIN(LMRFile) {
  actions.add("requestFileSystem", &LMRFile::requestFileSystem);
  actions.add("requestAllFileSystems", &LMRFile::requestAllFileSystems);
  actions.add("requestAllPaths", &LMRFile::requestAllPaths);
  actions.add("resolveLocalFileSystemURI", &LMRFile::resolveLocalFileSystemURI);
  actions.add("getFile", &LMRFile::getFile);
  actions.add("getDirectory", &LMRFile::getDirectory);
  actions.add("getParent", &LMRFile::getParent);
  actions.add("setMetadata", &LMRFile::setMetadata);
  actions.add("remove", &LMRFile::remove);
  actions.add("removeRecursively", &LMRFile::removeRecursively);
  actions.add("copyTo", &LMRFile::copyTo);
  actions.add("moveTo", &LMRFile::moveTo);
  actions.add("getFileMetadata", &LMRFile::getFileMetadata);
  actions.add("readEntries", &LMRFile::readEntries);
  actions.add("readAsText", &LMRFile::readAsText);
  actions.add("readAsDataURL", &LMRFile::readAsDataURL);
  actions.add("readAsArrayBuffer", &LMRFile::readAsArrayBuffer);
  actions.add("readAsBinaryString", &LMRFile::readAsBinaryString);
  actions.add("truncate", &LMRFile::truncate);
  actions.add("write", &LMRFile::write);
  actions.add("testFileExists", &LMRFile::testFileExists);
  actions.add("testDirectoryExists", &LMRFile::testDirectoryExists);
  actions.add("getFreeDiskSpace", &LMRFile::getFreeDiskSpace);
  actions.add("_getLocalFilesystemPath", &LMRFile::_getLocalFilesystemPath);
}

namespace {

constexpr const char* kConfigurationError =
    "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of \"library\" "
    "(for new applications) or \"compatibility\" (for compatibility with previous versions)";

// Guards the two variables below, which are set and read from different threads. It is held just
// long enough to copy or assign them.
std::mutex gStaticMutex;
LMRFile::ConfigurationErrorHandler gConfigurationErrorHandler;
// Weak, so that this global does not keep the plugin alive. filePlugin() gives null before
// initialisation has finished and after the plugin is gone.
std::weak_ptr<LMRFile> gFilePlugin;

void defaultConfigurationErrorHandler(const std::string& message) {
  lumora::logLine(message);
  // _Exit does not flush the stdio buffers, so the message has to be pushed out by hand before the
  // process ends.
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads may still run; end at once rather than through static destructors.
  std::_Exit(EXIT_FAILURE);
}

LMRPluginResult::Ptr error(int code) { return LMRPluginResult::messageAsInt(LMRCommandStatusError, code); }

// Gives nothing for an argument that is absent or of another type, so callers can tell that apart
// from an empty text.
std::optional<std::string> stringArg(const LMRInvokedUrlCommand& command, std::size_t index) {
  Value v = command.argumentAtIndex(index);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Script numbers can arrive as integers or as floating-point values, so both are taken. Fractions
// are cut towards zero: 3.9 gives 3 and -3.9 gives -3. Texts, null and other kinds give
// `fallback`.
std::int64_t int64Arg(const LMRInvokedUrlCommand& command, std::size_t index, std::int64_t fallback) {
  Value v = command.argumentAtIndex(index);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // True for NaN alone, which has no integer value to convert to.
    if (d != d) return fallback;
    // Converting a double outside the int64 range is undefined behaviour. The bound sits a little
    // under 2^63 (about 9.223e18), so that whatever passes both checks fits.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return fallback;
}

// A directory that already exists counts as success, because create_directories reports no error
// for it. `description`, when given, is written on failure of the creation alone, so a caller's
// text stays as it was otherwise.
bool makeDirectories(const std::string& path, std::string* description = nullptr) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec && description) *description = ec.message();
  return !ec && fs::is_directory(path);
}

std::string directoryURL(const std::string& path) {
  auto url = lumora::URL::fileURL(path);
  std::string text = url ? url->absoluteString() : "file://" + path;
  if (text.back() != '/') text += '/';
  return text;
}


// Supplies the default name for a copy or move. Without a parsed URL it works on the full path:
// the query goes first, then trailing slashes, so "/a/b.txt/" gives "b.txt". For "/" alone the
// loop stops at one character and the result is empty.
std::string lastComponentOf(const LMRFilesystemURL& url) {
  if (url.url()) return url.url()->lastPathComponent();
  std::string path = LMRLocalFilesystem::stripQueryParametersFromPath(url.fullPath());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Replaces the handler for a bad iosPersistentFileLocation. It has to be set before
// pluginInitialize runs to have an effect, and an empty handler brings back the default, which
// ends the process.
void LMRFile::setConfigurationErrorHandler(ConfigurationErrorHandler handler) {
  std::lock_guard lock(gStaticMutex);
  gConfigurationErrorHandler = std::move(handler);
}

std::shared_ptr<LMRFile> LMRFile::filePlugin() {
  std::lock_guard lock(gStaticMutex);
  // lock() yields an owning pointer or null, so the caller's plugin cannot vanish while it is in
  // use.
  return gFilePlugin.lock();
}

// ---- registry ----------------------------------------------------------------------

void LMRFile::pluginInitialize() {
  if (!registry()->empty()) return;  // the registry is built once

  // The container decides where nearly every root below lies. When none is current, one is derived
  // from the bundle identifier, with a fixed identifier as the last resort, so that the paths
  // exist in either case.
  auto container = lumora::AppContainer::current();
  if (!container) {
    auto bundle = lumora::Bundle::mainBundle();
    std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
    container = std::make_shared<lumora::AppContainer>(
        lumora::AppContainer::forBundle(identifier.empty() ? "org.lumora.app" : identifier));
  }
  const std::string library = container->library();
  const std::string documents = container->documents();
  appLibraryPath_ = library + "/files";
  // The trailing slash is dropped so that joining this root with a path starting in "/" gives no
  // double slash. The size check keeps a bare "/" from becoming empty.
  appTempPath_ = container->tmp();
  while (appTempPath_.size() > 1 && appTempPath_.back() == '/') appTempPath_.pop_back();
  rootDocsPath_ = documents;

  // With no view controller the snapshot stays at its defaults, and the fallbacks given below
  // apply.
  LMRSettingsSnapshot settings;
  if (auto controller = viewController()) settings = controller->settings();
  // Both preferences are texts, compared without case.
  auto preference = [&](const char* key, const char* fallback) {
    // The fallback is lowercased as well, so the comparisons that follow can use plain lowercase
    // names.
    return lmr_lowercase(lumoraStringSettingForKey(settings, key).value_or(fallback));
  };
  std::string location = preference("iospersistentfilelocation", "compatibility");
  // Read by servesToWebContent. A missing setting counts as false, which keeps "root" away from
  // web content.
  auto rootInWebContent = lumoraSettingForKey(settings, kLMRAllowRootFileSystemInWebContent);
  rootInWebContent_ = rootInWebContent && lmr_boolValue(*rootInWebContent);

  std::string why;
  // The order of registration matters: requestFileSystem picks by position in the registry. With
  // both directories available, "temporary" is type 0, "persistent" type 1 and "assets-library"
  // type 2.
  if (makeDirectories(appTempPath_, &why)) {
    registerFilesystem(std::make_shared<LMRLocalFilesystem>("temporary", appTempPath_));
  } else {
    lumora::logf("Unable to create temporary directory: {}", why);
  }

  // "library" stores persistent files in a "files" folder of their own, which is created here;
  // "compatibility" uses the documents folder itself, so its files share that root with the extra
  // file system "documents".
  if (location == "library") {
    if (makeDirectories(appLibraryPath_, &why)) {
      registerFilesystem(std::make_shared<LMRLocalFilesystem>("persistent", appLibraryPath_));
    } else {
      lumora::logf("Unable to create library directory: {}", why);
    }
  } else if (location == "compatibility") {
    registerFilesystem(std::make_shared<LMRLocalFilesystem>("persistent", rootDocsPath_));
  } else {
    // The handler is copied under the lock and called after it is released. Calling it with the
    // mutex held would deadlock as soon as it used setConfigurationErrorHandler or filePlugin().
    ConfigurationErrorHandler handler;
    {
      std::lock_guard lock(gStaticMutex);
      handler = gConfigurationErrorHandler;
    }
    if (handler) handler(kConfigurationError);
    else defaultConfigurationErrorHandler(kConfigurationError);
    // Reached when a custom handler returns. Initialisation stops: no persistent, asset or extra
    // file system is registered, and this plugin is not published to loads.
    return;
  }

  registerFilesystem(std::make_shared<LMRAssetLibraryFilesystem>("assets-library"));

  std::string extras =
      preference("iosextrafilesystems", "library,library-nosync,documents,documents-nosync,cache,bundle,root");
  // Splits at each comma without trimming. "cache,root" gives two names; "cache, root" gives
  // "cache" and " root", and the latter is reported as unrecognized below.
  std::vector<std::string> requested;
  for (std::size_t start = 0;;) {
    std::size_t comma = extras.find(',', start);
    requested.push_back(extras.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto bundle = lumora::Bundle::mainBundle();
  // Known extra names and their native roots. A name absent from this table is logged and skipped,
  // and an empty root marks one that cannot be served on this run.
  const std::vector<std::pair<std::string, std::string>> available = {
      {"library", library},
      {"library-nosync", container->noCloud()},
      {"documents", documents},
      {"documents-nosync", documents + "/NoCloud"},
      {"cache", container->caches()},
      {"bundle", bundle ? bundle->bundlePath() : std::string()},
      {"root", "/"},
  };
  // What each may reach: the bundle is read-only; "root" keeps its paths from "/" but,
  // like the phone's sandbox, reaches the app's container and its bundle alone.
  const std::string bundlePath = bundle ? bundle->bundlePath() : std::string();
  // Pairs each reachable path with whether it may be written. It is needed besides the root itself
  // because for "root" the two differ: paths start at "/" while access ends at the listed areas.
  auto areasOf = [&](const std::string& name, const std::string& root) {
    std::vector<LMRLocalFilesystem::Area> areas;
    if (name == "root") {
      areas.push_back({container->root(), true});
      if (!bundlePath.empty()) areas.push_back({bundlePath, false});
    } else {
      areas.push_back({root, name != "bundle"});
    }
    return areas;
  };
  auto rootOf = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [n, root] : available) {
      if (n == name) return root;
    }
    return std::nullopt;
  };
  auto wanted = [&](const std::string& name) {
    return std::find(requested.begin(), requested.end(), name) != requested.end();
  };
  // These two folders are created and marked before they are registered, so that files put there
  // are already left out of backups. The look-up cannot fail, as both names are in the table. If
  // the directory cannot be made, the marking is skipped.
  for (const char* name : {"library-nosync", "documents-nosync"}) {
    if (!wanted(name)) continue;
    std::string root = *rootOf(name);
    if (makeDirectories(root)) lmr_setExcludedFromBackup(root, true);
  }
  std::vector<std::string> done;
  for (const auto& name : requested) {
    // A name listed twice is registered once. Looking a file system up by name returns the first
    // match, so a second one would be unreachable by URL and would only shift positions.
    if (std::find(done.begin(), done.end(), name) != done.end()) continue;
    auto root = rootOf(name);
    if (!root) {
      lumora::logf("Unrecognized extra filesystem identifier: {}", name);
      continue;
    }
    done.push_back(name);
    // The name is already in `done`, so a repeated "bundle" is skipped without further work.
    if (root->empty()) continue;  // no bundle to serve
    registerFilesystem(std::make_shared<LMRLocalFilesystem>(name, *root, areasOf(name, *root)));
  }

  // Loads find the plugin only now, with every file system in place.
  {
    std::lock_guard lock(gStaticMutex);
    gFilePlugin = std::static_pointer_cast<LMRFile>(weak_from_this().lock());
  }
  LMRFilesystemURLProtocol::registerProtocol();
}

std::shared_ptr<const LMRFile::Registry> LMRFile::registry() const {
  std::lock_guard lock(registryMutex_);
  return registry_;
}

// Adds a file system at the end of the list. Its URL transformer is set first, so no thread can
// find it in the registry without one.
void LMRFile::registerFilesystem(const std::shared_ptr<LMRFileSystem>& fileSystem) {
  if (!fileSystem) return;
  // A strong pointer here would form a cycle: the plugin owns the registry, the registry owns the
  // file system, and the file system owns this function. Both then would never be freed.
  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  fileSystem->setUrlTransformer([weak](const lumora::URL& url) {
    auto self = weak.lock();
    auto delegate = self ? self->commandDelegate() : nullptr;
    auto transform = delegate ? delegate->urlTransformer() : LMRCommandDelegate::UrlTransformer();
    // Once the plugin or its delegate is gone, or no transformer is set, the URL passes through
    // unchanged.
    return transform ? transform(url) : url;
  });
  std::lock_guard lock(registryMutex_);
  // Copy, extend, replace: the old list is left untouched, so a thread that is still walking its
  // snapshot sees neither a half-made change nor an invalidated iterator.
  auto grown = std::make_shared<Registry>(*registry_);
  grown->push_back(fileSystem);
  registry_ = std::move(grown);
}

// Names are compared exactly, case included. Null means that no such file system is registered,
// and callers have to check for it.
std::shared_ptr<LMRFileSystem> LMRFile::fileSystemByName(const std::string& name) const {
  const auto registered = registry();  // held: a change replaces the list
  for (const auto& fileSystem : *registered) {
    if (fileSystem->name() == name) return fileSystem;
  }
  return nullptr;
}

std::shared_ptr<LMRFileSystem> LMRFile::filesystemForURL(const LMRFilesystemURL& url) const {
  if (url.fileSystemName().empty()) return nullptr;
  return fileSystemByName(url.fileSystemName());
}

LMRFilesystemURL LMRFile::fileSystemURLforArg(const std::string& argument) const {
  if (argument.rfind("file://", 0) == 0) {
    auto url = lumora::URL::parse(argument);
    if (!url) return {};
    std::error_code ec;
    std::string path = url->filePath();
    if (path.empty()) return {};
    // Symbolic links resolved as far as the path exists.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) path = resolved.string();
    return fileSystemURLforLocalPath(path).value_or(LMRFilesystemURL());
  }
  return LMRFilesystemURL(argument);
}

std::optional<LMRFilesystemURL> LMRFile::fileSystemURLforLocalPath(const std::string& path) const {
  std::optional<LMRFilesystemURL> best;
  const auto registered = registry();  // held: a change replaces the list
  for (const auto& fileSystem : *registered) {
    // File systems without native paths do not implement this interface and are passed over.
    auto* mapper = dynamic_cast<LMRURLForFilesystemPath*>(fileSystem.get());
    if (!mapper) continue;
    auto url = mapper->URLforFilesystemPath(path);
    // The shortest path inside a file system belongs to the deepest root. For
    // "/c/Documents/a.txt", a root of "/c/Documents" leaves "/a.txt" and wins over "/", which
    // leaves the whole path. On equal length the earlier registration stays, so in compatibility
    // mode "persistent" is preferred to "documents".
    if (url && (!best || url->fullPath().size() < best->fullPath().size())) best = std::move(url);
  }
  return best;
}

Value LMRFile::makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName,
                                bool isDirectory) const {
  auto fileSystem = fileSystemByName(fileSystemName);
  // An unknown name gives a null value instead of an entry.
  return fileSystem ? fileSystem->makeEntryForPath(fullPath, isDirectory) : Value();
}

std::optional<std::string> LMRFile::filesystemPathForURL(const LMRFilesystemURL& url) const {
  const auto registered = registry();  // held: a change replaces the list
  for (const auto& fileSystem : *registered) {
    if (fileSystem->name() != url.fileSystemName()) continue;
    // A file system that has the name but not this interface ends in nullopt as well, which
    // _getLocalFilesystemPath reports as an error.
    if (auto* mapper = dynamic_cast<LMRFilesystemPathForURL*>(fileSystem.get()))
      return mapper->filesystemPathForURL(url);
  }
  return std::nullopt;
}

std::string LMRFile::getMimeTypeFromPath(const std::string& path) {
  return LMRLocalFilesystem::getMimeTypeFromPath(path);
}

// Every file system but "root" may be served; "root" needs the setting read during initialisation.
bool LMRFile::servesToWebContent(const LMRFileSystem& fileSystem) const {
  return rootInWebContent_ || fileSystem.name() != "root";
}

// The common first step of the commands. A missing or non-text argument is treated as an empty
// text, so there is one failure for callers to check: no file system found.
LMRFile::Resolved LMRFile::resolveArgument(const LMRInvokedUrlCommand& command, std::size_t index) const {
  Resolved resolved;
  resolved.url = fileSystemURLforArg(stringArg(command, index).value_or(std::string()));
  resolved.fileSystem = filesystemForURL(resolved.url);
  return resolved;
}

// ---- file systems ------------------------------------------------------------------

void LMRFile::requestFileSystem(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  std::int64_t type = int64Arg(command, 0, -1);
  std::int64_t size = int64Arg(command, 1, 0);
  // One snapshot serves both the range check and the indexing below; fetching the registry twice
  // could give two different lists.
  auto fileSystems = registry();
  // The sign is checked first, because a negative type cast to unsigned would become a huge
  // number. An absent type is read as -1 and so ends here too.
  if (type < 0 || static_cast<std::uint64_t>(type) >= fileSystems->size()) {
    lumora::logLine("No filesystem of type requested");
    return reply(error(LMRFileErrorNotFound));
  }
  struct statvfs st {};
  if (::statvfs(rootDocsPath_.c_str(), &st) == 0) {
    // Space open to ordinary processes, in bytes: 1,000 blocks of 4,096 make 4,096,000, so a
    // request for 5,000,000 is refused. If statvfs fails, the check is left out and the request
    // goes on.
    std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free < static_cast<std::uint64_t>(size)) return reply(ioError(LMRFileErrorQuotaExceeded));
  }
  const auto& fileSystem = (*fileSystems)[static_cast<std::size_t>(type)];
  Value answer{{"name", fileSystem->name()}, {"root", fileSystem->makeEntryForPath("/", true)}};
  reply(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(answer)));
}

void LMRFile::requestAllFileSystems(const LMRInvokedUrlCommand& command) {
  Value roots = Value::array();
  const auto registered = registry();  // held: a change replaces the list
  for (const auto& fileSystem : *registered) roots.push_back(fileSystem->makeEntryForPath("/", true));
  replyTo(command)(LMRPluginResult::messageAsArray(LMRCommandStatusOK, std::move(roots)));
}

void LMRFile::requestAllPaths(const LMRInvokedUrlCommand& command) {
  auto container = lumora::AppContainer::current();
  // appLibraryPath_ is the library folder plus "/files", so its parent is the library folder again
  // when no container is current.
  std::string library = container ? container->library() : fs::path(appLibraryPath_).parent_path().string();
  std::string synced = library + "/Cloud";
  std::string unsynced = library + "/NoCloud";
  std::string storage = fs::path(library).parent_path().string();
  makeDirectories(synced);
  // The folder is marked on each request, which is harmless when the mark is already there and
  // restores it if the folder was recreated.
  if (makeDirectories(unsynced)) lmr_setExcludedFromBackup(unsynced, true);
  auto bundle = lumora::Bundle::mainBundle();
  Value paths{{"applicationStorageDirectory", directoryURL(storage)},
              {"dataDirectory", directoryURL(unsynced)},
              {"syncedDataDirectory", directoryURL(synced)},
              {"documentsDirectory", directoryURL(rootDocsPath_)},
              {"cacheDirectory", directoryURL(container ? container->caches() : library + "/Caches")},
              {"tempDirectory", directoryURL(appTempPath_)}};
  // The key is absent from the answer, not null, when there is no bundle.
  if (bundle) paths["applicationDirectory"] = directoryURL(bundle->bundlePath());
  replyTo(command)(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(paths)));
}

void LMRFile::resolveLocalFileSystemURI(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto argument = stringArg(command, 0);
  if (!argument) return reply(error(LMRFileErrorEncoding));
  // Escaping normalised: decoded, then escaped again.
  std::string text = lumora::percentEncode(lumora::percentDecode(*argument).value_or(*argument), lumora::URLCharacterSet::Query);
  // After the normalising above, "a b" and "a%20b" both arrive as "a%20b". Text that cannot be
  // decoded is escaped as it came.
  LMRFilesystemURL url = fileSystemURLforArg(text);
  if (url.fileSystemName().empty()) return reply(error(LMRFileErrorEncoding));
  auto fileSystem = filesystemForURL(url);
  if (!fileSystem) return reply(error(LMRFileErrorEncoding));
  reply(fileSystem->entryForLocalURI(url));
}

// ---- entries -----------------------------------------------------------------------

void LMRFile::getDirectory(const LMRInvokedUrlCommand& command) {
  // Works on a copy of the arguments, turns the request into a getFile call with "getDir" set, and
  // lets getFile do the checks and the reply.
  Value arguments = command.arguments();
  Value options = Value::object();
  if (arguments.size() > 2 && !arguments[2].is_null()) options = arguments[2];
  // Options of another kind are passed on as they are; getFile refuses them.
  if (options.is_object()) options["getDir"] = 1;
  if (arguments.size() > 2) arguments[2] = options;
  else {
    while (arguments.size() < 2) arguments.push_back(nullptr);
    // Options must sit at index 2. With no arguments, two nulls are added first; with two, none,
    // and the push lands at index 2 either way.
    arguments.push_back(options);
  }
  // The callback id is carried over, so the answer from getFile reaches the caller of
  // getDirectory.
  getFile(LMRInvokedUrlCommand(std::move(arguments), command.callbackId(), command.className(), command.methodName()));
}

void LMRFile::getFile(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto requestedPath = stringArg(command, 1);
  Value options = command.argumentAtIndex(2);
  if (!requestedPath || !(options.is_null() || options.is_object())) return reply(ioError(LMRFileErrorNotFound));
  auto base = resolveArgument(command, 0);
  if (!base) return reply(ioError(LMRFileErrorNotFound));
  reply(base.fileSystem->getFileForURL(base.url, *requestedPath, options));
}

void LMRFile::getParent(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto item = resolveArgument(command, 0);
  if (!item) return reply(ioError(LMRFileErrorNotFound));
  reply(item.fileSystem->getParentForURL(item.url));
}

void LMRFile::setMetadata(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto item = resolveArgument(command, 0);
  if (!item) return reply(ioError(LMRFileErrorNotFound));
  reply(item.fileSystem->setMetadataForURL(item.url, command.argumentAtIndex(1)));
}

void LMRFile::remove(const LMRInvokedUrlCommand& command) { removeEntry(command, false); }

void LMRFile::removeRecursively(const LMRInvokedUrlCommand& command) { removeEntry(command, true); }

// A file system's root is never removed, with or without its contents.
void LMRFile::removeEntry(const LMRInvokedUrlCommand& command, bool recursive) {
  auto reply = replyTo(command);
  auto item = resolveArgument(command, 0);
  if (!item) return reply(ioError(LMRFileErrorNotFound));
  if (item.url.fullPath().empty()) return reply(ioError(LMRFileErrorNoModificationAllowed));
  reply(recursive ? item.fileSystem->recursiveRemoveFileAtURL(item.url) : item.fileSystem->removeFileAtURL(item.url));
}

void LMRFile::getFileMetadata(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto item = resolveArgument(command, 0);
  if (!item) return reply(ioError(LMRFileErrorNotFound));
  // The reply itself is the completion, since some file systems answer later and on another
  // thread.
  item.fileSystem->getFileMetadataForURL(item.url, reply);
}

void LMRFile::readEntries(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto directory = resolveArgument(command, 0);
  if (!directory) return reply(ioError(LMRFileErrorNotFound));
  reply(directory.fileSystem->readEntriesAtURL(directory.url));
}

// ---- copy and move -----------------------------------------------------------------

void LMRFile::copyTo(const LMRInvokedUrlCommand& command) { copyOrMove(command, true); }
void LMRFile::moveTo(const LMRInvokedUrlCommand& command) { copyOrMove(command, false); }

// Checks the arguments on the calling thread and does the transfer in the background. `copy` false
// means a move.
void LMRFile::copyOrMove(const LMRInvokedUrlCommand& command, bool copy) {
  auto reply = replyTo(command);
  if (!stringArg(command, 0) || !stringArg(command, 1)) return reply(ioError(LMRFileErrorNotFound));
  auto source = resolveArgument(command, 0);
  auto destination = resolveArgument(command, 1);

  std::optional<std::string> newName;
  // A name that is left out falls back to the source's own; one that is given but is not a text is
  // an encoding error.
  if (command.arguments().size() > 2) newName = stringArg(command, 2);
  else newName = lastComponentOf(source.url);
  if (!newName || newName->find(':') != std::string::npos) return reply(ioError(LMRFileErrorEncoding));
  if (!source || !destination) return reply(ioError(LMRFileErrorNotFound));

  // The captures are copies: the task may run after this method has returned, and it holds both
  // file systems until the transfer is over.
  runInBackground(command, reply, [=, name = *newName] {
    destination.fileSystem->copyFileToURL(destination.url, name, source.fileSystem, source.url, copy, reply);
  });
}

// ---- reading -----------------------------------------------------------------------

void LMRFile::readInBackground(const LMRInvokedUrlCommand& command, std::size_t startIndex, ReadTask read) {
  // Shared by all the read commands. The range is the two arguments from `startIndex` on: a
  // missing start is 0, and a missing end is passed as -1 for the file system to interpret. The
  // item is resolved before the task starts, so an unknown file system is answered at once.
  auto reply = replyTo(command);
  auto item = resolveArgument(command, 0);
  if (!item) return reply(ioError(LMRFileErrorNotFound));
  std::int64_t start = int64Arg(command, startIndex, 0);
  std::int64_t end = int64Arg(command, startIndex + 1, -1);
  runInBackground(command, reply, [=, read = std::move(read)] { read(item.fileSystem, item.url, start, end, reply); });
}

void LMRFile::readAs(const LMRInvokedUrlCommand& command, std::size_t startIndex,
                     std::function<LMRPluginResult::Ptr(lumora::Bytes, const std::string&)> answer) {
  // For answers that need the whole range in memory before they can be built. `answer` turns the
  // bytes into the result; on failure it is not called and the error code is sent instead.
  readInBackground(command, startIndex,
                   [answer = std::move(answer)](const std::shared_ptr<LMRFileSystem>& fileSystem,
                                                const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                                const LMRReply& reply) {
                     // The file system may complete later, on another thread: the
                     // completion owns what it uses.
                     fileSystem->readFileAtURL(url, start, end,
                                               [reply, answer](std::optional<lumora::Bytes> bytes,
                                                               std::string mimeType, int code) {
                                                 reply(bytes ? answer(std::move(*bytes), mimeType) : ioError(code));
                                               });
                   });
}

namespace {

// Encodes a read as a base64 data URL while its pieces arrive, straight into the
// text of the answer, so that neither the whole range nor a second copy of the text
// is held.
class DataURLAnswerSink : public LMRFileReadSink {
 public:
  // A file system drives the sink with begin, then the pieces, then finish, which replies once.
  // finish may also come with an error after some pieces, and what was gathered is dropped then.
  explicit DataURLAnswerSink(LMRReply reply) : reply_(std::move(reply)) {}

  void begin(const std::string& mimeType, std::uint64_t byteCount) override {
    // The size announced up front lets the encoder plan for the full text. Bytes 4D 61 6E of a
    // text/plain file come out as "data:text/plain;base64,TWFu".
    encoder_ = lumora::Base64Encoder("data:" + mimeType + ";base64,", static_cast<std::size_t>(byteCount));
  }
  void append(const std::uint8_t* data, std::size_t size) override { encoder_.append(data, size); }
  void finish(int errorCode) override {
    if (errorCode != LMRFileErrorNoError) {
      encoder_ = lumora::Base64Encoder();  // let the partial text go before answering
      return reply_(ioError(errorCode));
    }
    reply_(LMRPluginResult::messageAsString(LMRCommandStatusOK, encoder_.finish()));
  }

 private:
  LMRReply reply_;
  lumora::Base64Encoder encoder_;
};

// Gathers a read into the bytes of a byte-buffer answer, letting the file system
// read straight into them.
class BytesAnswerSink : public LMRFileReadSink {
 public:
  explicit BytesAnswerSink(LMRReply reply) : reply_(std::move(reply)) {}

  void begin(const std::string&, std::uint64_t byteCount) override {
    // Allocated once for the announced size. append() and room() use this buffer, so begin has to
    // come first.
    bytes_ = std::make_shared<lumora::ByteBuffer>(static_cast<std::size_t>(byteCount));
  }
  // The room made for the measured size; bytes past it (a file that grew) come
  // through the file system's buffer and make the room grow.
  std::span<std::uint8_t> room(std::size_t wanted) override {
    // Offers no more than is left: with 200,000 bytes free and 500,000 wanted, the span holds
    // 200,000. An empty span means that the buffer is full.
    return {bytes_->end(), std::min(wanted, bytes_->room())};
  }
  void append(const std::uint8_t* data, std::size_t size) override {
    // The pointer tells the two cases apart. Data that starts at the buffer's end was read in
    // place and needs only to be counted; copying it again would double it.
    if (data == bytes_->end()) bytes_->didWrite(size);  // read into room()
    else bytes_->append(data, size);
  }
  void finish(int errorCode) override {
    // Moved out of the member so that the sink keeps no reference after it has answered. On an
    // error the memory is released before the reply runs.
    auto bytes = std::move(bytes_);  // the bytes go with the answer, or now
    if (errorCode != LMRFileErrorNoError) {
      bytes.reset();
      return reply_(ioError(errorCode));
    }
    reply_(LMRPluginResult::messageAsByteBuffer(LMRCommandStatusOK, std::move(bytes)));
  }

 private:
  LMRReply reply_;
  std::shared_ptr<lumora::ByteBuffer> bytes_;
};

}  // namespace

void LMRFile::readInPieces(const LMRInvokedUrlCommand& command, std::function<std::shared_ptr<LMRFileReadSink>(LMRReply)> makeSink) {
  // The sink is made inside the task, one for each read, because it holds the reply and the
  // partial answer of that read.
  readInBackground(command, 1,
                   [makeSink = std::move(makeSink)](const std::shared_ptr<LMRFileSystem>& fileSystem,
                                                    const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                                    const LMRReply& reply) {
                     fileSystem->readFileInPiecesAtURL(url, start, end, makeSink(reply));
                   });
}

void LMRFile::readAsText(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  // Checked here although the read resolves the argument again, so that an unknown file system is
  // reported as not found before the encoding is looked at.
  if (!resolveArgument(command, 0)) return reply(ioError(LMRFileErrorNotFound));
  auto encoding = stringArg(command, 1);
  // Case does not matter, so "utf-8" passes. A missing encoding is refused like an unsupported
  // one.
  if (!encoding || g_ascii_strcasecmp(encoding->c_str(), "UTF-8") != 0) {
    lumora::logLine("Only UTF-8 encodings are currently supported by readAsText");
    return reply(ioError(LMRFileErrorEncoding));
  }
  // The range starts at index 2 here, since index 1 holds the encoding.
  readAs(command, 2, [](lumora::Bytes bytes, const std::string&) {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    // Checked on the range that was read, not the whole file. A range that cuts "é" (C3 A9) after
    // its first byte therefore fails with the encoding error.
    if (!g_utf8_validate(data, static_cast<gssize>(bytes.size()), nullptr)) return ioError(LMRFileErrorEncoding);
    return LMRPluginResult::messageAsString(LMRCommandStatusOK, std::string(data, bytes.size()));
  });
}

void LMRFile::readAsDataURL(const LMRInvokedUrlCommand& command) {
  readInPieces(command, [](LMRReply reply) { return std::make_shared<DataURLAnswerSink>(std::move(reply)); });
}

void LMRFile::readAsArrayBuffer(const LMRInvokedUrlCommand& command) {
  readInPieces(command, [](LMRReply reply) { return std::make_shared<BytesAnswerSink>(std::move(reply)); });
}

void LMRFile::readAsBinaryString(const LMRInvokedUrlCommand& command) {
  // One character per byte; bytes above 127 become the characters U+0080 to U+00FF.
  readAs(command, 1, [](lumora::Bytes bytes, const std::string&) {
    std::string text;
    // Enough for pure ASCII. Each byte of 0x80 and above takes two, so the text can grow to twice
    // this size.
    text.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
      if (b < 0x80) {
        text.push_back(static_cast<char>(b));
      } else {
        // The two-byte UTF-8 form. For 0xE9 the lead is 0xC0 | 3 = 0xC3 and the next is 0x80 |
        // 0x29 = 0xA9, which is U+00E9.
        text.push_back(static_cast<char>(0xC0 | (b >> 6)));
        text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    return LMRPluginResult::messageAsString(LMRCommandStatusOK, std::move(text));
  });
}

// ---- writing -----------------------------------------------------------------------

void LMRFile::truncate(const LMRInvokedUrlCommand& command) {
  // Runs on the calling thread, unlike write. Without a position the file is cut at 0.
  auto reply = replyTo(command);
  auto file = resolveArgument(command, 0);
  if (!file) return reply(ioError(LMRFileErrorNotFound));
  auto position = static_cast<std::uint64_t>(int64Arg(command, 1, 0));
  reply(file.fileSystem->truncateFileAtURL(file.url, position));
}

namespace {
// Has static lifetime because write() keeps a pointer to it that the background task follows after
// the method has returned.
const Value kNull;
}  // namespace

void LMRFile::write(const LMRInvokedUrlCommand& command) {
  // The file is resolved here, but a missing file system is reported from inside the task.
  auto file = resolveArgument(command, 0);
  auto reply = replyTo(command);
  // Copies of a command share its arguments: the background task reads the data
  // where the bridge decoded it.
  const Value* data = &kNull;
  if (command.arguments().size() > 1) data = &command.arguments()[1];
  auto position = static_cast<std::uint64_t>(int64Arg(command, 2, 0));
  // `keep` holds a copy of the command, and with it the arguments that `data` points into. Without
  // it the pointer could dangle by the time the task runs.
  runInBackground(command, reply, [=, keep = command] {
    const auto& [url, fileSystem] = file;
    if (!fileSystem) return reply(ioError(LMRFileErrorNotFound));
    // Data of the wrong kind is refused before anything is cut from the file.
    if (!data->is_string() && !data->is_binary())
      return reply(LMRPluginResult::messageAsString(LMRCommandStatusError, "Invalid parameter type"));
    // Binary data goes to the file system straight from the argument, with no copy made here.
    if (data->is_binary()) return reply(fileSystem->writeToFileAtURLFromPosition(url, data->get_binary(), position));
    const std::string& text = data->get_ref<const std::string&>();
    lumora::Bytes bytes;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      bytes.assign(text.begin(), text.end());
    } else {
      // Invalid sequences are replaced by U+FFFD, so the file receives valid UTF-8. The result is
      // newly allocated and zero-terminated; it is copied into `bytes` before it is freed.
      gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      bytes.assign(valid, valid + std::strlen(valid));
      g_free(valid);
    }
    reply(fileSystem->writeToFileAtURLFromPosition(url, bytes, position));
  });
}

// ---- native paths ------------------------------------------------------------------

void LMRFile::testFileExists(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto path = stringArg(command, 0);
  if (!path) return reply(ioError(LMRFileErrorNotFound));
  struct stat st {};
  // Takes a native path, not a URL. A directory also counts as existing, and since stat follows
  // symbolic links, a link to nothing gives 0.
  reply(LMRPluginResult::messageAsInt(LMRCommandStatusOK, ::stat(path->c_str(), &st) == 0 ? 1 : 0));
}

void LMRFile::testDirectoryExists(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  auto path = stringArg(command, 0);
  if (!path) return reply(ioError(LMRFileErrorNotFound));
  struct stat st {};
  // The mode is looked at only after stat has succeeded. A missing item and a plain file both give
  // 0, not an error.
  bool directory = ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  reply(LMRPluginResult::messageAsInt(LMRCommandStatusOK, directory ? 1 : 0));
}

void LMRFile::getFreeDiskSpace(const LMRInvokedUrlCommand& command) {
  struct statvfs st {};
  // The answer when the space cannot be read; script gets a number as text in either case, with no
  // error reply.
  std::string text = "0";
  if (::statvfs(rootDocsPath_.c_str(), &st) == 0)
    text = std::to_string(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize);
  replyTo(command)(LMRPluginResult::messageAsString(LMRCommandStatusOK, text));
}

void LMRFile::_getLocalFilesystemPath(const LMRInvokedUrlCommand& command) {
  auto reply = replyTo(command);
  // Only the URL of the resolved argument is used. Without a matching file system the look-up
  // finds nothing, and the error below covers that case too.
  auto path = filesystemPathForURL(resolveArgument(command, 0).url);
  if (!path) return reply(LMRPluginResult::messageAsString(LMRCommandStatusError, "Cannot resolve URL to a file"));
  reply(LMRPluginResult::messageAsString(LMRCommandStatusOK, *path));
}
