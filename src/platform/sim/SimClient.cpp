/*
 * Finds running apps by the sockets in a folder and exchanges one JSON line each way with a chosen
 * app. Every call to send opens its own connection, checks who is at the other end before writing
 * anything, and sorts the outcome into answered, not running or failed. The client keeps nothing
 * between calls except the folder's path.
 */
#include "platform/sim/SimClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora {
namespace {

// Closes the socket on every return path of send. A copy would close the same descriptor twice, so
// keep it as a single local object.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

SimAnswer failed(std::string error) {
  SimAnswer answer;
  answer.status = SimAnswer::Status::Failed;
  answer.error = std::move(error);
  return answer;
}

SimAnswer notRunning(std::string_view app) {
  SimAnswer answer;
  answer.status = SimAnswer::Status::NotRunning;
  answer.error = fmt::format("no running app with bundle identifier {}", app);
  return answer;
}

}  // namespace

SimClient::SimClient(std::string directory) : directory_(std::move(directory)) {}

std::vector<std::string> SimClient::listedApps() const {
  std::vector<std::string> apps;
  std::error_code ec;
  const std::string suffix = kSimSocketSuffix;
  // With the error code passed, a folder that cannot be opened gives an empty loop and so an empty
  // list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    const std::string name = entry.path().filename().string();
    // The <= also skips a name that is nothing but the suffix, which would leave an empty app
    // name.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::error_code typeError;
    if (!entry.is_socket(typeError)) continue;
    std::string app = name.substr(0, name.size() - suffix.size());
    if (isValidSimAppName(app)) apps.push_back(std::move(app));
  }
  std::sort(apps.begin(), apps.end());
  return apps;
}

SimAnswer SimClient::send(std::string_view bundleIdentifier, const Value& request,
                          std::chrono::milliseconds timeout) const {
  auto path = simSocketPath(directory_, bundleIdentifier);
  if (!path) return failed(fmt::format("'{}' is not a bundle identifier", bundleIdentifier));
  struct stat st {};
  // A missing folder is checked first, so that it counts as "not running" rather than as a problem
  // with the folder.
  if (lstat(directory_.c_str(), &st) != 0) return notRunning(bundleIdentifier);
  if (auto error = prepareSimSocketDirectory(directory_, false)) return failed(*error);
  if (lstat(path->c_str(), &st) != 0) return notRunning(bundleIdentifier);

  Fd sock;
  sock.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return failed(fmt::format("cannot make a socket: {}", std::strerror(errno)));
  timeval tv{};
  // Splits milliseconds into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and
  // 500000 µs.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The + 1 copies the terminating null as well, so the path must leave room for it in sun_path.
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  if (connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A refused connection means the socket file is there but nobody listens, as after an app that
    // ended without cleaning up. ENOENT means the file vanished after the lstat above.
    if (errno == ECONNREFUSED || errno == ENOENT) return notRunning(bundleIdentifier);
    return failed(fmt::format("cannot reach {}: {}", *path, std::strerror(errno)));
  }
  // The app must run as this user too: nobody else gets our commands.
  ucred peer{};
  socklen_t peerSize = sizeof(peer);
  if (getsockopt(sock.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != getuid()) {
    return failed(fmt::format("{} is served by another user; refusing to talk to it", *path));
  }

  // Compact output escapes line breaks inside texts, so the newline added here is the only one and
  // marks the end of the command. Invalid UTF-8 is replaced, where the default handler would
  // throw.
  std::string line = request.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
  // A stream socket may take only part of the line, so sending goes on from where it stopped.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process.
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(sock.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(fmt::format("cannot send the command: {}", std::strerror(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string received;
  char buffer[4096];
  for (;;) {
    // The answer may arrive in pieces, so the buffer is searched before each read. Anything after
    // the first newline is dropped.
    const auto newline = received.find('\n');
    if (newline != std::string::npos) {
      received.resize(newline);
      break;
    }
    if (received.size() > kMaxAnswerLength) return failed("the app's answer is too long");
    const ssize_t n = recv(sock.fd, buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // This is how the receive timeout set above shows itself on a blocking socket.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return failed("the app did not answer in time");
      return failed(fmt::format("cannot read the answer: {}", std::strerror(errno)));
    }
    if (n == 0) return failed("the app closed the connection without answering");
    received.append(buffer, static_cast<std::size_t>(n));
  }
  auto answer = parseJson(received, false);
  if (!answer || !answer->is_object()) return failed("the app's answer is not a JSON object");
  SimAnswer result;
  result.status = SimAnswer::Status::Answered;
  result.answer = std::move(*answer);
  result.line = std::move(received);
  return result;
}

}  // namespace lumora
