/*
 * Decides on the calling thread whether the device accepts a URL, records the request either way,
 * and leaves the desktop launch and the completion to one task on the main queue.
 */
#include "platform/services/DeviceURLOpener.h"

#include <gio/gio.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace lumora {
namespace {

void handOffToDesktop(const std::string& uri) {
  // The launch finishes later, when uri may be gone, so the callback gets its own copy for the log
  // message and frees it.
  auto* text = g_strdup(uri.c_str());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* text = static_cast<gchar*>(data);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          logf("Could not hand {} to the desktop: {}", text, error ? error->message : "unknown error");
          g_clear_error(&error);
        }
        g_free(text);
      },
      text);
}

}  // namespace

DeviceURLOpener::DeviceURLOpener(Device& device, bool openExternally)
    : device_(device), openExternally_(openExternally) {}

bool DeviceURLOpener::canOpenURL(const URL& url) { return device_.canOpenScheme(url.scheme()); }

void DeviceURLOpener::openURL(const URL& url, std::function<void(bool)> completion) {
  const bool accepted = canOpenURL(url);
  device_.recordOpenedURL(url.absoluteString(), accepted);
  // Only URLs that the device itself would open leave the app, so a page cannot
  // make the desktop open files or arbitrary handlers.
  const bool handOff = accepted && openExternally_;
  // The task captures values and not this, so it does not depend on the opener still existing. The
  // completion reports the device's decision; a failed desktop launch is only logged.
  dispatch::mainAsync([uri = url.absoluteString(), handOff, accepted, completion = std::move(completion)] {
    if (handOff) handOffToDesktop(uri);
    if (completion) completion(accepted);
  });
}

}  // namespace lumora
