/*
 * Drives a running app through the `lumora sim` commands, from the words on the command line to
 * the change in the simulated device. The words are parsed into a JSON request, sent as one line
 * over a Unix socket, answered by a handler registered for the command, and printed by the client.
 * Client and server share this process, so client work runs on its own thread while the main
 * thread pumps the loop that serves it. Handlers are added before the server starts. Exit status 1
 * stands for a refusal or an app that cannot be reached, 2 for a mistake in the words.
 */
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/services/PhotoLibrary.h"
#include "platform/sim/PhotoSimHandlers.h"
#include "platform/sim/SimClient.h"
#include "platform/sim/SimCommand.h"
#include "platform/sim/SimCommandTable.h"
#include "platform/sim/SimHandlers.h"
#include "platform/sim/SimServer.h"
#include "support/TempDir.h"

namespace lumora {
namespace {

// Runs blocking client work on a thread while the main loop serves the app's end.
template <typename F>
auto offMain(F work) {
  // The client blocks until it has its answer, and the answer is made on the main loop, so waiting
  // with join alone would hang both. `result` is written before `done` is set and read after the
  // join, so it needs no lock. Its type must have a default value.
  std::atomic<bool> done{false};
  decltype(work()) result{};
  std::thread thread([&] {
    result = work();
    done = true;
  });
  const bool finished = dispatch::pumpUntil([&] { return done.load(); });
  // The join comes before the check because the thread uses this function's locals, and destroying
  // a std::thread that was not joined ends the program.
  thread.join();
  EXPECT_TRUE(finished);
  return result;
}

struct CommandOutput {
  // -1 is none of the statuses checked below, so a command that did not run cannot look like one
  // that succeeded.
  int status = -1;
  std::string out, err;
};

// The order of the members matters: `dir` is built from `temp`, and `server` from `dir`. They are
// destroyed in reverse, so the server goes before the device its handlers use and before the
// folder that holds its socket. The server is not started here; each test does that once its
// handlers are in place.
struct SimFixture : ::testing::Test {
  test::TempDir temp;
  std::string dir = temp.path() + "/sim";
  Device device;
  SimServer server{"org.lumora.simtest", dir};

  // Runs one command as a separate client would and collects its status and both outputs. Without
  // a directory of its own it looks for apps in the fixture's.
  CommandOutput run(std::vector<std::string> args, const std::string& directory = {}) {
    return offMain([&] {
      std::ostringstream out, err;
      CommandOutput result;
      result.status = runSimCommand(args, out, err, directory.empty() ? dir : directory);
      result.out = out.str();
      result.err = err.str();
      return result;
    });
  }

  // Sends raw bytes and reads until `lines` answer lines came or the app closes.
  std::vector<std::string> exchange(const std::string& bytes, std::size_t lines) {
    // Talks to the socket directly, for input that the client would not send. It can return more
    // than `lines` answers if the last read brought extra ones, and fewer if the app closed or the
    // time ran out.
    return offMain([&] {
      std::vector<std::string> answers;
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, server.socketPath().c_str());
      // Ten seconds without data end the reading, so a missing answer fails the test instead of
      // stopping it for good.
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return answers;
      }
      // send may take only part of the bytes, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL makes a closed connection an error result instead of a SIGPIPE that would end
      // the test program.
      for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed send ends only the sending. Answers that came before the app closed can still
        // be read below.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      std::string buffer;
      char chunk[4096];
      while (answers.size() < lines) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        // 0 means that the app closed the connection, a negative result an error or the time-out;
        // both keep the answers received so far.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read can hold several lines or stop in the middle of one. Complete lines are taken
        // out, and the rest waits in `buffer` for the next read.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
          answers.push_back(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
        }
      }
      close(fd);
      return answers;
    });
  }
};

TEST_F(SimFixture, CommandsReachTheDeviceAndTheApplication) {
  addDeviceSimHandlers(server, device);
  std::vector<std::string> log;
  // The callbacks stand in for the application and note what reaches them. Returning nullopt
  // reports success; a text would be the error.
  addApplicationSimHandlers(server, {
      [&](const URL& url, const std::string& source) -> std::optional<std::string> {
        log.push_back("open " + url.absoluteString() + " from " + source);
        return std::nullopt;
      },
      [&](const std::string& state) -> std::optional<std::string> {
        log.push_back("state " + state);
        return std::nullopt;
      },
      [&] { log.push_back("memory"); },
  });
  // start returns an error text or nothing, so a false value means that the server is running.
  ASSERT_FALSE(server.start());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The server made the folder itself, open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(server.socketPath(), dir + "/org.lumora.simtest.sock");

  auto r = run({"call", "incoming", "--id", "c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":\"c1\",\"ok\":true}\n");
  ASSERT_EQ(device.calls().size(), 1u);
  EXPECT_FALSE(device.calls()[0].outgoing);
  // An option's value may follow an equals sign as well as stand as the next word.
  EXPECT_EQ(run({"call", "connect", "--id=c1"}).status, 0);
  EXPECT_TRUE(device.call("c1")->hasConnected);
  EXPECT_EQ(run({"call", "end", "--id", "c1"}).status, 0);
  EXPECT_TRUE(device.calls().empty());

  r = run({"call", "outgoing"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(device.calls().size(), 1u);
  // Without --id the device makes up an identifier, and the client has to print it so that later
  // commands can name the call.
  EXPECT_NE(r.out.find(device.calls()[0].uuid), std::string::npos);
  const std::string dialling = device.calls()[0].uuid;
  // The words are well formed, so the refusal comes from the app, which knows that this call is
  // still dialling. Hence status 1 and not 2.
  r = run({"call", "hold", "--id", dialling});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora sim: call " + dialling + " is not connected\n");
  EXPECT_EQ(run({"call", "connect", "--id", dialling}).status, 0);
  EXPECT_EQ(run({"call", "hold", "--id", dialling}).status, 0);
  EXPECT_TRUE(device.call(dialling)->onHold);
  EXPECT_EQ(run({"call", "resume", "--id", dialling}).status, 0);
  EXPECT_FALSE(device.call(dialling)->onHold);
  EXPECT_EQ(run({"call", "end", "--id", dialling}).status, 0);

  r = run({"call", "end", "--id", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora sim: no current call with id nope\n");

  EXPECT_EQ(run({"statusbar", "--height", "40", "--hidden", "true"}).status, 0);
  EXPECT_EQ(device.statusBarHeight(), 40);
  EXPECT_TRUE(device.statusBarHidden());
  // 5000 passes the parser, being a number, and is refused by the app; the earlier height of 40
  // stays.
  r = run({"statusbar", "--height", "5000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(device.statusBarHeight(), 40);

  // What the in-call and installer tests read, and what the device describes.
  r = run({"receipt", "sandbox"});
  EXPECT_EQ(r.out, "{\"kind\":\"sandbox\",\"ok\":true}\n");
  EXPECT_EQ(device.receiptFileName(), "sandboxReceipt");
  EXPECT_EQ(run({"receipt", "store"}).status, 0);
  EXPECT_EQ(device.receiptFileName(), "receipt");
  EXPECT_EQ(run({"receipt", "none"}).status, 0);
  EXPECT_EQ(device.receiptFileName(), "");
  EXPECT_EQ(run({"phone", "unavailable"}).status, 0);
  EXPECT_FALSE(device.phoneAvailable());
  // Whether "tel" links can be opened follows from the phone being available, with no separate
  // setting.
  EXPECT_FALSE(device.canOpenScheme("tel"));
  EXPECT_EQ(run({"phone", "available"}).status, 0);
  EXPECT_TRUE(device.canOpenScheme("tel"));
  r = run({"system", "--version", "16.4.1", "--model", "iPhone15,2"});
  EXPECT_EQ(r.out, "{\"model\":\"iPhone15,2\",\"ok\":true,\"version\":\"16.4.1\"}\n");
  EXPECT_EQ(device.systemVersion(), "16.4.1");
  EXPECT_EQ(device.model(), "iPhone15,2");
  // The app checks what reaches it too: a refused request changes nothing.
  EXPECT_EQ(server.answerLine(R"({"command":"system","version":"17.0","model":"a b"})"),
            R"({"error":"'a b' is not a model","ok":false})");
  EXPECT_EQ(server.answerLine(R"({"command":"phone","available":"no"})"),
            R"({"error":"\"available\" must be true or false","ok":false})");
  EXPECT_EQ(device.systemVersion(), "16.4.1");

  // The device turns; with no screen of the app's to refuse it, the interface follows
  // (turned to its left, the device shows the interface's landscape-right).
  r = run({"rotate", "landscape-left"});
  EXPECT_EQ(r.out, "{\"interface\":\"landscape-left\",\"ok\":true,\"orientation\":\"landscape-left\"}\n");
  EXPECT_EQ(ui::Screen::mainScreen().orientation(), ui::InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(server.answerLine(R"({"command":"rotate","orientation":"left"})"),
            R"({"error":"\"orientation\" must be portrait, landscape-left, landscape-right or upside-down","ok":false})");
  // The main screen is shared beyond this fixture, so it is turned back to portrait for whatever
  // runs next.
  EXPECT_EQ(run({"rotate", "portrait"}).status, 0);
  EXPECT_EQ(ui::Screen::mainScreen().orientation(), ui::InterfaceOrientation::Portrait);

  device.recordOpenedURL("tel:123", true);
  device.recordOpenedURL("https://example.com/a?b=c", true);
  r = run({"opened"});
  EXPECT_EQ(r.status, 0);
  // `opened` prints the bare addresses one to a line, in the order they were opened, not the JSON
  // answer.
  EXPECT_EQ(r.out, "tel:123\nhttps://example.com/a?b=c\n");

  EXPECT_EQ(run({"openurl", "myapp://x/y", "--source", "com.example.mail"}).status, 0);
  EXPECT_EQ(run({"app", "background"}).status, 0);
  EXPECT_EQ(run({"--app", "org.lumora.simtest", "memory-warning"}).status, 0);
  // The refused address must not reach the application: the log below has three entries and none
  // for it.
  r = run({"openurl", "not a url"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"open myapp://x/y from com.example.mail", "state background", "memory"}));
}

TEST_F(SimFixture, PhotosAreAddedListedAndAccessIsSwitched) {
  addPhotoSimHandlers(server);
  ASSERT_FALSE(server.start());
  PhotoLibrary::current().setFolder(temp.path() + "/library");
  // The space and the capital extension are intended: the name has to survive in the URL and the
  // copy, and still be recognised as an image. The content is not a picture, and the type comes
  // out as image/png all the same.
  std::string file = temp.write("in/IMG 1.PNG", "not really a png");
  auto r = run({"photos", "add", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, *PhotoLibrary::urlForFileName("IMG 1.PNG") + "\n");
  EXPECT_EQ(temp.read("library/IMG 1.PNG"), "not really a png");
  r = run({"photos", "list"});
  // The columns are URL, file name, type and size, divided by tabs. The size is the length of the
  // text written above, 16 bytes.
  EXPECT_EQ(r.out, *PhotoLibrary::urlForFileName("IMG 1.PNG") + "\tIMG 1.PNG\timage/png\t16\n");
  EXPECT_EQ(run({"photos", "deny"}).status, 0);
  EXPECT_FALSE(PhotoLibrary::current().accessAllowed());
  EXPECT_EQ(run({"photos", "allow"}).status, 0);
  EXPECT_TRUE(PhotoLibrary::current().accessAllowed());
  // The app takes only absolute paths.
  EXPECT_EQ(server.answerLine(R"({"command":"photos","action":"add","file":"in/IMG 1.PNG"})"),
            R"({"error":"photos add needs the absolute path of a \"file\"","ok":false})");
  // The photo library is shared by the whole process, so the folder and the access set here must
  // not stay behind.
  PhotoLibrary::current().reset();
}

TEST_F(SimFixture, MalformedLinesAreAnsweredAndServiceGoesOn) {
  addDeviceSimHandlers(server, device);
  // Throws on purpose, to show that an exception in a handler becomes an error answer and the
  // connection goes on.
  server.setHandler("boom", [](const Value&) -> SimResult { throw std::runtime_error("bad"); });
  ASSERT_FALSE(server.start());
  // The limit plus ten letters plus the JSON around them, so the line is surely too long while
  // being valid JSON.
  const std::string tooLong = "{\"command\":\"" + std::string(SimServer::kMaxLineLength + 10, 'x') + "\"}";
  // Ten lines go out and nine answers come back, because the empty line is passed over. The line
  // ending in \r\n is read like the others, and the good command at the end shows that the bad
  // ones before it did not break the connection.
  auto answers = exchange(
      "not json\n[1]\n{\"command\":5}\n\n{\"command\":\"nope\"}\r\n{\"command\":\"call\",\"action\":\"ring\"}\n"
      "{\"command\":\"boom\"}\n" + tooLong + "\n{\"command\":\"\xff\xfe\"}\n" +
          "{\"command\":\"call\",\"action\":\"incoming\",\"id\":\"z\"}\n",
      9);
  ASSERT_EQ(answers.size(), 9u);
  for (auto& a : answers) a = a.substr(0, 200);  // keep failure output readable
  EXPECT_EQ(answers[0].rfind("{\"error\":\"malformed JSON: ", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1], R"({"error":"expected one JSON object per line","ok":false})");
  EXPECT_EQ(answers[2], R"({"error":"missing \"command\" text","ok":false})");
  EXPECT_EQ(answers[3], R"({"error":"unknown command 'nope'","ok":false})");
  EXPECT_EQ(answers[4], R"({"error":"\"action\" must be incoming, outgoing, connect, end, hold or resume","ok":false})");
  EXPECT_EQ(answers[5], R"({"error":"command 'boom' failed: bad","ok":false})");
  EXPECT_EQ(answers[6], R"({"error":"line longer than 65536 bytes","ok":false})");
  EXPECT_EQ(answers[7].rfind("{\"error\":\"malformed JSON: ", 0), 0u) << answers[7];  // not UTF-8
  EXPECT_EQ(answers[8], R"({"id":"z","ok":true})");
  // A line that arrives in pieces, longer than the limit before its end comes.
  answers = exchange(tooLong.substr(0, 70000), 1);
  // What was sent has no newline. It is 65546 letters and 14 bytes of JSON around them, 65560 in
  // all, over the limit of 65536, so the app has to answer without waiting for the line to end.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], R"({"error":"line longer than 65536 bytes","ok":false})");
  // The client's end is closed by now; the loop must run until the server has noticed and dropped
  // its connections.
  EXPECT_TRUE(dispatch::pumpUntil([&] { return server.connectionCount() == 0; }));
}

TEST_F(SimFixture, PeersOfAnotherUserAreRefused) {
  addDeviceSimHandlers(server, device);
  ASSERT_FALSE(server.start());
  // Allowing only some other user id makes the test's own connection a foreign one, without
  // needing a second account.
  server.setAllowedUser(getuid() + 1);
  LogCapture log;
  auto answers = exchange("{\"command\":\"call\",\"action\":\"incoming\"}\n", 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], R"({"error":"permission denied: this app takes commands only from its own user","ok":false})");
  // The command was valid, so an empty list shows that it was turned away before any handler saw
  // it.
  EXPECT_TRUE(device.calls().empty());
  EXPECT_TRUE(log.contains("lumora sim: refused a connection from user " + std::to_string(getuid())));
}

TEST_F(SimFixture, NotRunningGivesOneClearLine) {
  // The server has not been started, so there is no socket for the client to find.
  auto r = run({"opened"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora sim: no Lumora app is running\n");
  r = run({"--app", "org.example.gone", "opened"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora sim: no running app with bundle identifier org.example.gone\n");

  // A socket left behind by an app that died: still "not running", and the next
  // start of that app replaces it.
  ASSERT_FALSE(prepareSimSocketDirectory(dir, true));
  // bind creates the socket file, and close does not remove it. Nothing listens on it, so
  // connecting is refused, just as after a crash.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir + "/org.lumora.simtest.sock").c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
  r = run({"opened"});
  EXPECT_EQ(r.status, 1);
  // The message now names the app: the file that was left gives the client one candidate, which
  // then turns out not to answer.
  EXPECT_EQ(r.err, "lumora sim: no running app with bundle identifier org.lumora.simtest\n");

  addDeviceSimHandlers(server, device);
  // The leftover file has to be removed first, as bind fails on a path that already exists.
  ASSERT_FALSE(server.start());
  EXPECT_EQ(run({"opened"}).status, 0);

  // Same identifier, but this time the socket is alive, so the second server must give way and not
  // replace it as it would a leftover.
  SimServer second("org.lumora.simtest", dir);
  auto error = second.start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("already running"), std::string::npos);

  SimServer other("org.lumora.other", dir);
  ASSERT_FALSE(other.start());
  // With two apps to choose from the client does not guess; it lists both and asks for --app.
  r = run({"opened"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lumora sim: several apps are running (org.lumora.other, org.lumora.simtest); choose one with --app "
            "BUNDLE_ID\n");

  server.stop();
  // A clean stop takes the socket file away, leaving nothing to be mistaken for a running app.
  EXPECT_FALSE(std::filesystem::exists(dir + "/org.lumora.simtest.sock"));
  EXPECT_EQ(run({"--app", "org.lumora.simtest", "opened"}).status, 1);
}

TEST(SimSocketDirectory, OnlyAPrivateFolderOfOursIsUsed) {
  test::TempDir temp;
  const std::string dir = temp.path() + "/d";
  // The function returns an error text or nothing, so true means refused. Its second argument
  // tells whether a missing folder may be made.
  EXPECT_TRUE(prepareSimSocketDirectory(dir, false));  // missing, not made
  ASSERT_FALSE(prepareSimSocketDirectory(dir, true));
  // Loosens the mode so that the next call has something to correct: it accepts the folder and
  // brings it back to 0700.
  chmod(dir.c_str(), 0755);
  ASSERT_FALSE(prepareSimSocketDirectory(dir, false));
  struct stat st {};
  stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directory_symlink(dir, temp.path() + "/link");
  // The link points to a folder that was just accepted, so it is the link itself that is refused.
  EXPECT_TRUE(prepareSimSocketDirectory(temp.path() + "/link", true));
  temp.write("file", "x");
  EXPECT_TRUE(prepareSimSocketDirectory(temp.file("file"), true));

  // The identifier becomes a file name in the folder, so separators, a leading dot and spaces are
  // refused, both when the path is made and when a server tries to start with it.
  for (const char* bad : {"", "../x", "a/b", ".hidden", "sp ace"}) {
    EXPECT_FALSE(simSocketPath(dir, bad)) << bad;
    SimServer server(bad, dir);
    EXPECT_TRUE(server.start()) << bad;
  }
  EXPECT_FALSE(simSocketPath(dir, std::string(150, 'a')));  // too long for a socket address
}

TEST(SimCommand, UsageErrors) {
  // Each row holds the words given and the first line expected on the error output, without its
  // "lumora sim: " prefix.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command given"},
      {{"dance"}, "unknown command 'dance'"},
      {{"call"}, "'call' needs more arguments"},
      {{"call", "connect"}, "call connect needs --id ID"},
      {{"call", "ring"}, "unknown call action 'ring'"},
      {{"call", "incoming", "--source", "x"}, "--source does not go with 'call'"},
      {{"call", "incoming", "--id"}, "--id needs a value"},
      {{"openurl"}, "'openurl' needs more arguments"},
      {{"app", "sleep"}, "unknown app state 'sleep'"},
      {{"opened", "extra"}, "unexpected argument 'extra'"},
      {{"statusbar"}, "statusbar needs --height N or --hidden true|false"},
      {{"statusbar", "--height", "tall"}, "--height needs a number of points, not 'tall'"},
      {{"statusbar", "--hidden", "yes"}, "--hidden needs true or false, not 'yes'"},
      {{"memory-warning", "--bogus", "1"}, "unknown option --bogus"},
      {{"call", "hold"}, "call hold needs --id ID"},
      {{"receipt", "appstore"}, "unknown receipt 'appstore' (none, store or sandbox)"},
      {{"phone"}, "'phone' needs more arguments"},
      {{"phone", "off"}, "phone needs available or unavailable, not 'off'"},
      {{"system"}, "system needs --version V or --model M"},
      {{"system", "--version", "17.x"}, "--version needs a version such as 17.0 or 16.4.1, not '17.x'"},
      {{"system", "--version", "1.2.3.4"}, "--version needs a version such as 17.0 or 16.4.1, not '1.2.3.4'"},
      {{"system", "--model", "iPhone 15"}, "--model needs a model identifier such as iPhone15,2, not 'iPhone 15'"},
      {{"receipt", "store", "--model", "x"}, "--model does not go with 'receipt'"},
      {{"photos"}, "photos needs add, list, allow or deny"},
      {{"photos", "erase"}, "unknown photos action 'erase'"},
      {{"photos", "add", "/no/such/photo.jpg"}, "no file at '/no/such/photo.jpg'"},
      {{"photos", "list", "x"}, "unexpected argument 'x'"},
      {{"rotate"}, "'rotate' needs more arguments"},
      {{"rotate", "sideways"}, "unknown orientation 'sideways' (portrait, landscape-left, landscape-right or upside-down)"},
  };
  for (const auto& [args, message] : cases) {
    std::ostringstream out, err;
    // The folder does not exist, yet the result is 2 and not 1: the words are checked before any
    // app is looked for.
    EXPECT_EQ(runSimCommand(args, out, err, "/nonexistent"), 2);
    // Only the first line is compared, so text printed after it does not matter here.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "lumora sim: " + message);
  }
  std::string error;
  auto parsed = parseSimArguments({"statusbar", "--hidden", "false", "--height", "20"}, &error);
  ASSERT_TRUE(parsed);
  // The options came in the other order, which makes no difference. `hidden` is present with the
  // value false, so turning it off can be told from not mentioning it.
  EXPECT_EQ(parsed->request, (Value{{"command", "statusbar"}, {"height", 20.0}, {"hidden", false}}));
  parsed = parseSimArguments({"rotate", "landscape-left"}, &error);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->request, (Value{{"command", "rotate"}, {"orientation", "landscape-left"}}));
}

TEST(SimCommandTable, HelpShowsEveryCommandInItsColumns) {
  std::ostringstream out, err;
  EXPECT_EQ(runSimCommand({"help"}, out, err, "/nonexistent"), 0);
  const std::string help = out.str();
  EXPECT_EQ(help, simUsage());
  std::size_t previous = 0;
  for (const auto& entry : simCommands()) {
    // The name must be followed by a space or by the line's end, so a command is not found inside
    // a longer one that starts the same.
    const auto at = help.find("\n  " + std::string(entry.name) + " ");
    const auto bare = help.find("\n  " + std::string(entry.name) + "\n");
    // npos is the largest value of its type, so the smaller of the two is the place that was
    // found, and it is npos only when both searches failed.
    const auto found = std::min(at, bare);
    ASSERT_NE(found, std::string::npos) << entry.name;
    // Each command has to stand after the one before it, which also catches one that appears only
    // earlier in the text.
    EXPECT_GT(found, previous) << entry.name << " is out of the table's order";
    previous = found;
    EXPECT_TRUE(entry.parse) << entry.name;
  }
  // Samples of the layout: a description beside its command, one that runs on to an indented
  // second line, one that starts below a command too long for the column, and commands without a
  // description.
  for (const char* lines : {
           "\n  call incoming|outgoing [--id ID]     a call starts ringing or dialling\n",
           "\n  receipt none|store|sandbox           the app was installed by hand, from the App Store or\n"
           "                                       through TestFlight\n",
           "\n  notifications tap ID [--action ACTION_ID]\n"
           "                                       the person opens a notification (or chooses an action)\n",
           "\n  statusbar [--height N] [--hidden true|false]\n  opened ",
       }) {
    EXPECT_NE(help.find(lines), std::string::npos) << lines;
  }
  EXPECT_EQ(help.rfind("usage: lumora sim [--app BUNDLE_ID] <command>\n\ncommands:\n", 0), 0u);
  EXPECT_TRUE(help.ends_with("\n\n--app is needed only when more than one app is running.\n"));
}

// `args` holds the words that follow the command, and the other members become options. The parsed
// requests are compared, not the words, since the same request can be spelled in several ways. In
// the third row the value starts with a dash, so on the command line it is tied to its option by
// an equals sign.
TEST(SimCommandTable, ArgumentsAsJsonMakeTheCommandLinesRequest) {
  const std::vector<std::pair<Value, std::vector<std::string>>> same = {
      {{{"command", "call"}, {"args", {"incoming"}}, {"id", "c1"}}, {"call", "incoming", "--id", "c1"}},
      {{{"command", "statusbar"}, {"height", 20}, {"hidden", false}}, {"statusbar", "--height", "20", "--hidden", "false"}},
      {{{"command", "openurl"}, {"args", {"app://x"}}, {"source", "-dash"}, {"app", "org.a"}},
       {"--app", "org.a", "openurl", "app://x", "--source=-dash"}},
      {{{"command", "push"}, {"args", {"{\"aps\":{}}"}}, {"repeat", 3}}, {"push", "{\"aps\":{}}", "--repeat", "3"}},
  };
  for (const auto& [json, words] : same) {
    auto converted = simArgumentsFromJson(json);
    ASSERT_TRUE(converted) << json.dump() << ": " << converted.error().message;
    std::string fromJsonError, fromWordsError;
    auto fromJson = parseSimArguments(*converted, &fromJsonError);
    auto fromWords = parseSimArguments(words, &fromWordsError);
    ASSERT_TRUE(fromJson && fromWords) << json.dump() << ": " << fromJsonError << fromWordsError;
    EXPECT_EQ(fromJson->request, fromWords->request) << json.dump();
    EXPECT_EQ(fromJson->app, fromWords->app) << json.dump();
  }
  // In turn: not an object, no command, `args` not a list, a word that is not text, and an option
  // whose value is an object.
  for (const Value& bad : {Value("call"), Value{{"args", {"incoming"}}}, Value{{"command", "call"}, {"args", "incoming"}},
                           Value{{"command", "call"}, {"args", {1}}}, Value{{"command", "call"}, {"id", {{"x", 1}}}}}) {
    auto converted = simArgumentsFromJson(bad);
    EXPECT_FALSE(converted) << bad.dump();
    if (!converted) {
      EXPECT_EQ(converted.error().code, kSimUsageError);
    }
  }
  std::string error;
  // An unknown member passes the conversion, which only rearranges it into --bogus 1; the parser
  // is what refuses it, with the same message as for typed words.
  EXPECT_FALSE(parseSimArguments(*simArgumentsFromJson({{"command", "opened"}, {"bogus", 1}}), &error));
  EXPECT_EQ(error, "unknown option --bogus");
}

}  // namespace
}  // namespace lumora
