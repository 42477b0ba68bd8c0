// Where `lumora sim` finds running apps: one Unix-domain socket per app, named
// after its bundle identifier, in a folder that only the user can enter
// ($XDG_RUNTIME_DIR/lumora, or /tmp/lumora-<uid> when there is no runtime folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

std::string simSocketDirectory();

// Checks that `directory` is a real folder (not a link) owned by this user that no
// one else may enter, making it (mode 0700) when `create` is set and it is missing.
// A folder of ours with a wider mode is narrowed to 0700. Answers an error text,
// or nothing when the folder is fit for use.
std::optional<std::string> prepareSimSocketDirectory(const std::string& directory, bool create);

// Bundle identifiers name socket files, so only letters, digits, '.', '-' and '_'
// are allowed, and not a leading '.'.
bool isValidSimAppName(std::string_view bundleIdentifier);

// The socket path of an app; nothing when the name is not valid or the path would
// be too long for a Unix-domain socket address.
std::optional<std::string> simSocketPath(const std::string& directory, std::string_view bundleIdentifier);

inline constexpr const char* kSimSocketSuffix = ".sock";

}  // namespace lumora
