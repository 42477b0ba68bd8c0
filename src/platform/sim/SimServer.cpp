/*
 * Listens on a Unix-domain socket through GLib and answers JSON requests line by line. start()
 * checks the folder and any earlier socket before it binds; accept() then wraps each incoming
 * stream in a Connection, which cuts the bytes into lines, has answerLine() run the handler and
 * queues the answers so that one write is under way at a time. Everything happens in main-loop
 * callbacks, so the shared state has no locks. The server's set and the pending callbacks share
 * ownership of a Connection, and stop() clears its server pointer because callbacks may still
 * arrive after the server is gone.
 */
#include "platform/sim/SimServer.h"

#include <cerrno>
#include <cstring>
#include <deque>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/foundation/Log.h"

namespace lumora {
namespace {

// The indent of -1 keeps the JSON on a single line, and line breaks inside texts are escaped, so
// an answer cannot be mistaken for two lines of the protocol.
std::string encodeAnswer(const Value& answer) {
  // Texts echoed from a request may hold bytes that are not UTF-8; they are replaced
  // rather than failing the answer.
  return answer.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string errorLine(std::string_view error) {
  return encodeAnswer(Value{{"ok", false}, {"error", error}});
}

std::string tooLongLine() {
  return errorLine(fmt::format("line longer than {} bytes", SimServer::kMaxLineLength));
}

// What start() may do with the path: Missing lets it bind, Stale lets it remove the file first,
// and the other three make it give up and leave the file alone.
enum class SocketState { Missing, Stale, Live, NotASocket, Unknown };

// Tells whether someone still listens by connecting and closing at once. *error is filled only for
// Unknown.
SocketState probeSocket(const std::string& path, std::string* error) {
  struct stat st {};
  // lstat does not follow links, so a link at this path is reported as NotASocket even when it
  // leads to a socket.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SocketState::Missing;
    *error = std::strerror(errno);
    return SocketState::Unknown;
  }
  if (!S_ISSOCK(st.st_mode)) return SocketState::NotASocket;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return SocketState::Unknown;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating zero. It fits because simSocketPath() refuses paths that
  // would fill sun_path completely; a path from elsewhere would need the same limit.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  close(fd);
  // Only a refused connection shows that the file has no listener and may be deleted. EAGAIN is
  // not a refusal, so it counts as live and the file is kept.
  if (rc == 0 || err == EAGAIN) return SocketState::Live;
  if (err == ECONNREFUSED) return SocketState::Stale;
  *error = std::strerror(err);
  return SocketState::Unknown;
}

}  // namespace

// One accepted connection. Callbacks of pending reads and writes each hold a
// reference, so it lives until the last of them has returned.
struct SimServer::Connection : std::enable_shared_from_this<SimServer::Connection> {
  SimServer* server = nullptr;  // cleared when the server goes away
  GSocketConnection* stream = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  // Filled by the pending read. One buffer is enough because the next read starts only after
  // consume() has copied these bytes.
  char readBuffer[4096];
  std::string pending;   // bytes read, not yet a whole line
  bool discarding = false;  // skipping the rest of an over-long line
  // The front entry is the one being written. GLib gets a pointer to its bytes, so the container
  // matters: push_back on a deque leaves existing elements where they are, while a vector could
  // move them.
  std::deque<std::string> writes;
  bool writing = false;
  bool closeAfterWrites = false;
  bool closed = false;

  ~Connection() {
    g_object_unref(cancellable);
    if (stream) g_object_unref(stream);
  }

  using Holder = std::shared_ptr<Connection>;

  void startRead() {
    // Once the connection is finishing, no further requests are taken in, so the queue can only
    // drain.
    if (closed || closeAfterWrites) return;
    // The heap-allocated Holder carries a shared_ptr through GLib's untyped pointer; onRead takes
    // it over and frees it on every return path.
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(stream)), readBuffer, sizeof(readBuffer),
                              G_PRIORITY_DEFAULT, cancellable, &Connection::onRead, new Holder(shared_from_this()));
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
    Connection& self = **holder;
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error) g_error_free(error);
    // A read cancelled by close() also ends up here, and must stop before it touches a stream that
    // is already closed.
    if (self.closed) return;
    if (n <= 0) {  // the peer is done (or the connection failed): answer what is queued, then close
      self.finishAfterWrites();
      return;
    }
    self.consume(std::string_view(self.readBuffer, static_cast<std::size_t>(n)));
    self.startRead();
  }

  // Answers each whole line and keeps the remainder for the next read. If "A\nB" arrives, A is
  // answered and B waits in pending for its line break. Blank lines get no answer.
  void consume(std::string_view bytes) {
    pending.append(bytes);
    std::size_t start = 0;
    for (;;) {
      const auto newline = pending.find('\n', start);
      if (newline == std::string::npos) break;
      std::string_view line(pending.data() + start, newline - start);
      start = newline + 1;
      // This is the tail of a line whose error was sent when it passed the limit, so it is dropped
      // without a second answer.
      if (discarding) {
        discarding = false;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;  // blank
      if (!server) return;
      send(line.size() > kMaxLineLength ? tooLongLine() : server->answerLine(line));
      // A handler may have stopped the server, which closes this connection; the remaining lines
      // are then left unanswered. The holder in onRead keeps the object alive meanwhile.
      if (closed) return;
    }
    pending.erase(0, start);
    if (discarding) {
      // Bounds the memory a peer can use without sending a line break. With full reads of 4096
      // bytes, pending holds exactly 65536 after the sixteenth and is still allowed; the
      // seventeenth brings the one error and starts discarding.
      pending.clear();
    } else if (pending.size() > kMaxLineLength) {
      send(tooLongLine());
      pending.clear();
      discarding = true;
    }
  }

  void send(std::string line) {
    if (closed) return;
    line.push_back('\n');
    writes.push_back(std::move(line));
    // With a write under way the line just waits, and onWritten sends it in its turn, so answers
    // leave in the order of the requests.
    if (!writing) startWrite();
  }

  // Needs a non-empty queue and no write in progress.
  void startWrite() {
    writing = true;
    const std::string& front = writes.front();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(stream)), front.data(), front.size(),
                                    G_PRIORITY_DEFAULT, cancellable, &Connection::onWritten,
                                    new Holder(shared_from_this()));
  }

  static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
    Connection& self = **holder;
    GError* error = nullptr;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
    if (error) g_error_free(error);
    self.writing = false;
    // Must come before pop_front, since close() has emptied the queue.
    if (self.closed) return;
    if (!ok) {
      self.close();
      return;
    }
    self.writes.pop_front();
    if (!self.writes.empty()) {
      self.startWrite();
    } else if (self.closeAfterWrites) {
      self.close();
    }
  }

  void finishAfterWrites() {
    closeAfterWrites = true;
    // No write in progress means an empty queue, because send() starts writing at once. Otherwise
    // onWritten closes after the last line.
    if (!writing) close();
  }

  void close() {
    if (closed) return;
    // Set before the cancellation so that callbacks it brings to an end, and repeated calls, see a
    // closed connection.
    closed = true;
    g_cancellable_cancel(cancellable);
    // The peer sees the end at once; the stream itself is closed here, or, while a
    // cancelled operation is still winding down, when its last reference goes.
    g_socket_shutdown(g_socket_connection_get_socket(stream), TRUE, TRUE, nullptr);
    g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    writes.clear();
    if (server) server->forget(this);  // may drop the server's reference
  }
};

SimServer::SimServer(std::string bundleIdentifier, std::string directory)
    : bundleIdentifier_(std::move(bundleIdentifier)), directory_(std::move(directory)), allowedUser_(getuid()) {}

SimServer::~SimServer() { stop(); }

std::optional<std::string> SimServer::start() {
  // Starting twice is harmless: a listening server keeps its socket and reports success.
  if (service_) return std::nullopt;
  auto path = simSocketPath(directory_, bundleIdentifier_);
  if (!path) return fmt::format("cannot make a socket name from the bundle identifier '{}'", bundleIdentifier_);
  if (auto error = prepareSimSocketDirectory(directory_, true)) return error;

  std::string probeError;
  switch (probeSocket(*path, &probeError)) {
    case SocketState::Missing: break;
    case SocketState::Stale:
      // ENOENT means that the file vanished after the probe, which is just as good as removing it.
      if (unlink(path->c_str()) != 0 && errno != ENOENT) {
        return fmt::format("cannot remove the stale socket {}: {}", *path, std::strerror(errno));
      }
      break;
    case SocketState::Live:
      return fmt::format("another instance of {} is already running (socket {})", bundleIdentifier_, *path);
    case SocketState::NotASocket: return fmt::format("{} exists and is not a socket", *path);
    case SocketState::Unknown: return fmt::format("cannot check {}: {}", *path, probeError);
  }

  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path->c_str());
  GError* error = nullptr;
  const bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    std::string message = fmt::format("cannot listen on {}: {}", *path, error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(service);
    return message;
  }
  struct stat st {};
  if (lstat(path->c_str(), &st) == 0) {
    // Remembered so that stop() can tell this socket from one that another instance has since put
    // at the same path.
    socketInode_ = st.st_ino;
    chmod(path->c_str(), 0600);
  }
  socketPath_ = *path;
  // Set only after listening has succeeded, so listening() stays false after every failure above.
  service_ = service;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  auto onIncoming = +[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
    static_cast<SimServer*>(self)->accept(connection);
    return TRUE;
  };
  signalId_ = g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), this);
  g_socket_service_start(service_);
  return std::nullopt;
}

void SimServer::stop() {
  if (service_) {
    g_signal_handler_disconnect(service_, signalId_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    service_ = nullptr;
    // Remove the socket only while it is still ours: a later instance may have
    // replaced it.
    struct stat st {};
    if (lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socketInode_) {
      unlink(socketPath_.c_str());
    }
  }
  // The set is moved out first, and each server pointer cleared before close(), so that forget()
  // does not erase from a set while it is being walked. A second stop() finds nothing left to do.
  auto connections = std::move(connections_);
  connections_.clear();
  for (const auto& connection : connections) {
    connection->server = nullptr;
    connection->close();
  }
}

void SimServer::accept(GSocketConnection* stream) {
  auto connection = std::make_shared<Connection>();
  connection->server = this;
  // The stream is borrowed from the signal, so the Connection takes its own reference and drops it
  // in its destructor.
  connection->stream = G_SOCKET_CONNECTION(g_object_ref(stream));
  connections_.insert(connection);

  GError* error = nullptr;
  GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(stream), &error);
  // Remains -1 when the peer's user cannot be read. That differs from the default allowed user, so
  // an unidentified peer is refused.
  uid_t peer = static_cast<uid_t>(-1);
  if (credentials) {
    peer = g_credentials_get_unix_user(credentials, &error);
    g_object_unref(credentials);
  }
  if (error) g_error_free(error);
  if (peer != allowedUser_) {
    logf("lumora sim: refused a connection from user {}", static_cast<long>(peer == static_cast<uid_t>(-1) ? -1 : peer));
    // A refused peer still gets one line of explanation; reading never starts, so none of its
    // commands run.
    connection->send(errorLine("permission denied: this app takes commands only from its own user"));
    connection->finishAfterWrites();
    return;
  }
  connection->startRead();
}

void SimServer::forget(Connection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == connection) {
      connections_.erase(it);
      return;
    }
  }
}

void SimServer::setHandler(const std::string& command, SimHandler handler) {
  handlers_[command] = std::move(handler);
}

void SimServer::removeHandler(const std::string& command) { handlers_.erase(command); }

namespace {

// A static inside a function is built on first use, so static initialisers in other source files
// can register whatever order they run in.
std::map<std::string, SimHandler>& sharedHandlers() {
  static std::map<std::string, SimHandler> handlers;
  return handlers;
}

}  // namespace

void SimServer::setSharedHandler(const std::string& command, SimHandler handler) {
  sharedHandlers()[command] = std::move(handler);
}

// Handlers registered on this server win over shared ones of the same name. Every failure, from
// bad JSON to an exception in a handler, comes back as an error line.
std::string SimServer::answerLine(std::string_view line) {
  JsonError parseError;
  auto request = parseJson(line, false, &parseError);
  if (!request) return errorLine("malformed JSON: " + parseError.description);
  if (!request->is_object()) return errorLine("expected one JSON object per line");
  auto command = request->find("command");
  if (command == request->end() || !command->is_string()) return errorLine("missing \"command\" text");
  const std::string name = command->get<std::string>();
  SimHandler h;  // a copy: the handler may replace itself
  if (auto own = handlers_.find(name); own != handlers_.end()) {
    h = own->second;
  } else if (auto shared = sharedHandlers().find(name); shared != sharedHandlers().end()) {
    h = shared->second;
  } else {
    return errorLine(fmt::format("unknown command '{}'", name));
  }

  SimResult result;
  // Handlers run beneath GLib's C callbacks, which exceptions must not cross, so they end here as
  // an error answer.
  try {
    result = h(*request);
  } catch (const std::exception& e) {
    result = SimResult::failure(fmt::format("command '{}' failed: {}", name, e.what()));
  } catch (...) {
    result = SimResult::failure(fmt::format("command '{}' failed", name));
  }
  if (!result.ok) return errorLine(result.error);
  Value answer = result.fields.is_object() ? result.fields : Value::object();
  // Written last, so a field named "ok" from the handler cannot override the outcome. Fields
  // {"id":"a1"} become {"id":"a1","ok":true}.
  answer["ok"] = true;
  return encodeAnswer(answer);
}

}  // namespace lumora
