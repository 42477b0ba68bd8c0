/*
 * Lets simulator commands fill and inspect the current photo library and switch the app's access
 * to it. Each request is dispatched on its "action" and answered directly from the library's
 * result, with no state kept here.
 */
#include "platform/sim/PhotoSimHandlers.h"

#include "platform/services/PhotoLibrary.h"

namespace lumora {

void addPhotoSimHandlers(SimServer& server) {
  server.setHandler("photos", [](const Value& request) {
    auto& library = PhotoLibrary::current();
    const std::string action = stringOr(request, "action");
    if (action == "add") {
      const std::string file = stringOr(request, "file");
      // The empty test must come first, since front() on an empty string is undefined. A relative
      // path would be resolved against the app's working directory rather than that of whoever
      // sent the command, so it is refused.
      if (file.empty() || file.front() != '/') return SimResult::failure("photos add needs the absolute path of a \"file\"");
      std::string error;
      auto url = library.add(file, &error);
      if (!url) return SimResult::failure(error);
      return SimResult::success({{"url", *url}});
    }
    if (action == "list") {
      Value photos = Value::array();
      for (const auto& asset : library.list()) {
        photos.push_back({{"url", asset.url},
                          {"name", asset.fileName},
                          {"type", asset.typeIdentifier},
                          {"size", asset.size},
                          {"date", asset.date}});
      }
      return SimResult::success({{"photos", std::move(photos)}});
    }
    if (action == "allow" || action == "deny") {
      library.setAccessAllowed(action == "allow");
      return SimResult::success({{"access", action == "allow" ? "allowed" : "denied"}});
    }
    return SimResult::failure("\"action\" must be add, list, allow or deny");
  });
}

}  // namespace lumora
