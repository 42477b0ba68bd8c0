// `lumora run --watch`: watches an app bundle's www/ folder (every folder below it)
// and its config.xml with GIO file monitors. Changes that come within the gathering
// time of the first one are handed over together, once, on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

typedef struct _GFileMonitor GFileMonitor;
typedef struct _GFile GFile;

namespace lumora::dispatch {
class Timer;
}

namespace lumora::cli {

struct BundleChange {
  std::set<std::string> files;  // changed paths below the bundle ("www/app.js", "config.xml")
  bool config = false;          // config.xml is among them
};

class BundleWatcher {
 public:
  using Handler = std::function<void(const BundleChange&)>;

  BundleWatcher(std::string bundlePath, Handler handler,
                std::chrono::milliseconds gathering = std::chrono::milliseconds(100));
  ~BundleWatcher();
  BundleWatcher(const BundleWatcher&) = delete;
  BundleWatcher& operator=(const BundleWatcher&) = delete;

  // Starts watching; the reason when it cannot.
  std::optional<std::string> start();

 private:
  struct Signals;
  void watchFolder(const std::string& path);
  void unwatchBelow(const std::string& path);
  void noticed(GFile* file, GFile* other, int event);
  void deliver();

  std::string bundle_;
  Handler handler_;
  std::chrono::milliseconds gathering_;
  std::map<std::string, GFileMonitor*> monitors_;  // by watched folder
  BundleChange pending_;
  std::shared_ptr<dispatch::Timer> timer_;
};

// The line `lumora run --watch` prints for a change.
std::string describeBundleChange(const BundleChange& change);

}  // namespace lumora::cli
