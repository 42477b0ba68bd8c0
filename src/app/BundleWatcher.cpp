/*
 * Turns GIO file events into gathered change reports. start() puts one monitor on each folder,
 * because a directory monitor does not see into subfolders, and every event arrives in noticed().
 * That method filters the paths, keeps the set of monitors in step with the folders on disk and
 * collects names in pending_. The first accepted change starts a timer, and deliver() then passes
 * the batch to the handler. The events and the timer rely on a running main loop.
 */
#include "app/BundleWatcher.h"

#include <gio/gio.h>

#include <filesystem>

#include "platform/foundation/Dispatch.h"

namespace fs = std::filesystem;

namespace lumora::cli {

namespace {

// Editors' swap, lock and backup files are not the app's.
bool ignoredName(const std::string& name) {
  // The empty test comes first because back() on an empty string is undefined.
  return name.empty() || name[0] == '.' || name.back() == '~' || name[0] == '#';
}

// Gives an empty string when the file has no local path; the raw string belongs to the caller and
// is freed here.
std::string pathOf(GFile* file) {
  char* raw = g_file_get_path(file);
  std::string path = raw ? raw : "";
  g_free(raw);
  return path;
}

}  // namespace

// A nested struct may call the private noticed(), while a static function has the plain signature
// that a GObject signal needs.
struct BundleWatcher::Signals {
  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, BundleWatcher* self) {
    self->noticed(file, other, static_cast<int>(event));
  }
};

// The path is normalised and loses its trailing slashes because noticed() compares event paths
// with it as text: "/a/./app/" becomes "/a/app".
BundleWatcher::BundleWatcher(std::string bundlePath, Handler handler, std::chrono::milliseconds gathering)
    : bundle_(fs::path(bundlePath).lexically_normal().string()), handler_(std::move(handler)), gathering_(gathering) {
  while (bundle_.size() > 1 && bundle_.back() == '/') bundle_.pop_back();
}

// The timer's callback and the signal handlers hold a bare pointer to this object, so both must be
// detached before it goes.
BundleWatcher::~BundleWatcher() {
  if (timer_) timer_->cancel();
  for (auto& [path, monitor] : monitors_) {
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
}

std::optional<std::string> BundleWatcher::start() {
  std::error_code ec;
  if (!fs::is_directory(bundle_ + "/www", ec)) return "there is no folder '" + bundle_ + "/www' to watch";
  // The bundle's own folder, for config.xml (editors often save by renaming a new file
  // over the old one) and a www/ made anew.
  watchFolder(bundle_);
  watchFolder(bundle_ + "/www");
  for (auto it = fs::recursive_directory_iterator(bundle_ + "/www", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Linked folders are left out, which keeps the watch inside the bundle's own tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) watchFolder(it->path().string());
  }
  // Only a missing monitor on www/ counts as failure; a subfolder that could not be watched is
  // passed over.
  if (!monitors_.count(bundle_ + "/www")) return "cannot watch '" + bundle_ + "/www'";
  return std::nullopt;
}

void BundleWatcher::watchFolder(const std::string& path) {
  // One monitor per path: a second would report each change twice, and overwriting the map entry
  // would leak the first.
  if (monitors_.count(path)) return;
  GFile* folder = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(folder);
  if (!monitor) {
    if (error) g_error_free(error);
    return;
  }
  g_file_monitor_set_rate_limit(monitor, 0);  // gathering is done here
  g_signal_connect(monitor, "changed", G_CALLBACK(Signals::changed), this);
  monitors_[path] = monitor;
}

void BundleWatcher::unwatchBelow(const std::string& path) {
  for (auto it = monitors_.begin(); it != monitors_.end();) {
    const std::string& watched = it->first;
    // The added slash keeps siblings apart: for "/a/www/js" this matches "/a/www/js/lib" but not
    // "/a/www/json".
    if (watched == path || watched.rfind(path + "/", 0) == 0) {
      g_signal_handlers_disconnect_by_data(it->second, this);
      g_file_monitor_cancel(it->second);
      g_object_unref(it->second);
      // erase() destroys the key that `watched` refers to, so that reference must not be used
      // after this.
      it = monitors_.erase(it);
    } else {
      ++it;
    }
  }
}

void BundleWatcher::noticed(GFile* file, GFile* other, int rawEvent) {
  auto event = static_cast<GFileMonitorEvent>(rawEvent);
  // These events bring no new content to report: the done hint follows change events that were
  // already counted.
  if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED ||
      event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
    return;
  }
  bool any = false;
  // A move or rename carries a second file, so both the old and the new name are examined.
  for (GFile* f : {file, other}) {
    if (!f) continue;
    std::string path = pathOf(f);
    // Comparing with the slash included keeps out a neighbour such as "/a/app2" when the bundle is
    // "/a/app". For "/a/app/www/x.js" the cut at 7 then leaves "www/x.js".
    if (path.size() <= bundle_.size() || path.compare(0, bundle_.size() + 1, bundle_ + "/") != 0) continue;
    std::string relative = path.substr(bundle_.size() + 1);
    if (ignoredName(fs::path(relative).filename().string())) continue;
    const bool inWww = relative == "www" || relative.rfind("www/", 0) == 0;
    const bool config = relative == "config.xml";
    if (!inWww && !config) continue;
    std::error_code ec;
    if (inWww) {
      if (fs::is_directory(path, ec) && !fs::is_symlink(path, ec)) {
        // A new folder (and what it already holds) is watched from now on.
        watchFolder(path);
        for (auto it = fs::recursive_directory_iterator(path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
          if (it->is_directory(ec) && !it->is_symlink(ec)) watchFolder(it->path().string());
        }
      } else if (!fs::exists(path, ec)) {
        // The path is gone, and whether it was a folder can no longer be asked; for a plain file
        // nothing matches. Dropping the entries matters because watchFolder() skips known paths
        // and would ignore a folder made anew under the same name.
        unwatchBelow(path);
      }
    }
    pending_.files.insert(relative);
    pending_.config = pending_.config || config;
    any = true;
  }
  // A running timer is not restarted, so steady changes cannot put off the report. With 100 ms,
  // changes at 0, 40 and 90 go out together at about 100, and one at 120 opens the next batch.
  if (!any || timer_) return;
  timer_ = dispatch::mainAfter(std::chrono::duration<double>(gathering_).count(), [this] { deliver(); });
}

void BundleWatcher::deliver() {
  // Cleared before the handler runs, since noticed() starts no new timer while this one is set.
  timer_.reset();
  BundleChange change = std::move(pending_);
  // Moving leaves the `config` flag as it was, so the reset is needed to keep it out of the next
  // batch.
  pending_ = {};
  if (!change.files.empty() && handler_) handler_(change);
}

std::string describeBundleChange(const BundleChange& change) {
  std::string names;
  std::size_t shown = 0;
  for (const auto& file : change.files) {
    // At most three names are printed, in the set's sorted order: five files give three names "and
    // 2 more".
    if (shown == 3) {
      names += " and " + std::to_string(change.files.size() - shown) + " more";
      break;
    }
    names += (shown ? ", " : "") + file;
    ++shown;
  }
  return names + " changed: " +
         (change.config ? "restarting the app's view controller" : "reloading the page");
}

}  // namespace lumora::cli
