// Every `lumora` command answers a wrong or missing argument and a missing or broken
// app bundle with one line on standard error that names what is wrong (and where),
// nothing on standard output, and a non-zero exit status. The real program runs
// without a display: these problems are found before any window is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using lumora::test::shellQuoted;

namespace {


// Holds just the identifier, which is enough for a bundle to pass the Info.plist checks and reach
// the later ones.
const char* const kInfo =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
    "<string>org.lumora.broken</string></dict></plist>";

// The status starts at -1, so a result that was never filled in matches neither success nor the
// codes expected below.
struct Outcome {
  int status = -1;
  std::string out, err;
};

class LumoraMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a build without the program
    // reports skipped tests, not failures.
    if (!fs::exists(lumora::test::lumoraProgram())) GTEST_SKIP() << "the lumora program is not built";
  }

  // The arguments reach the shell as they are, so that it splits them into words; callers must
  // quote paths themselves with shellQuoted.
  Outcome lumora(const std::string& arguments) {
    std::string errFile = dir.file("stderr.txt");
    // Both display variables are removed and the runtime directory points into the temporary
    // folder, so the result does not depend on the desktop session the tests run in. The timeout
    // ends a program that hangs after 60 seconds. Standard error goes to a file to keep it apart
    // from standard output; the redirection empties that file on each run, so no text is left over
    // from the case before.
    auto ran = lumora::test::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" +
                                        shellQuoted(dir.file("runtime")) + " timeout 60 " + shellQuoted(lumora::test::lumoraProgram()) +
                                        " " + arguments + " 2>" + shellQuoted(errFile));
    return {ran.status, ran.out, fs::exists(errFile) ? dir.read("stderr.txt") : ""};
  }

  // A bundle with Info.plist, config.xml (`config`) and www/index.html.
  std::string bundle(const std::string& name, const std::string& config) {
    // Writes a complete bundle each time; a test that needs a part to be missing removes it
    // afterwards.
    dir.write(name + "/Info.plist", kInfo);
    dir.write(name + "/config.xml", config);
    dir.write(name + "/www/index.html", "<p>hello</p>");
    return dir.file(name);
  }

  lumora::test::TempDir dir;
};

TEST_F(LumoraMessages, OneLineThatSaysWhatIsWrongAndWhere) {
  fs::create_directories(dir.file("runtime"));
  const std::string ok = bundle("Good", "<widget><content src=\"index.html\"/></widget>");
  // The content element is never closed. The 34 characters before the closing tag and its "</" put
  // the name widget at offset 36, counted from 0, which is the column in the expected message.
  const std::string broken = bundle("Broken", "<widget><content src=\"index.html\"></widget>");
  // The query is kept in the message but cut off for the file lookup: "start.html?x=1" is sought
  // as www/start.html, which bundle() does not write.
  const std::string noPage = bundle("NoPage", "<widget><content src=\"start.html?x=1\"/></widget>");
  // With no content element the start page falls back to index.html, so removing that file must
  // produce the message for the default page.
  const std::string noIndex = bundle("NoIndex", "<widget/>");
  fs::remove(dir.file("NoIndex/www/index.html"));
  const std::string noConfig = bundle("NoConfig", "");
  fs::remove(dir.file("NoConfig/config.xml"));
  const std::string noInfo = bundle("NoInfo", "<widget/>");
  fs::remove(dir.file("NoInfo/Info.plist"));
  dir.write("busy/file.txt", "mine");

  struct Case {
    std::string arguments;
    int status;
    std::string line;  // the whole of standard error, without its newline
  };
  // Status 2 goes with command lines that are refused as written, status 1 with a directory,
  // identifier, bundle or running app that does not fit. The rows with a bad option use "a", which
  // is no bundle made here, and still expect the option's message, so arguments must be checked
  // before the bundle. "nan" is listed beside "soon" because common number parsers accept it.
  const std::vector<Case> cases = {
      {"", 2, "lumora: no command given (create, run or sim; lumora help shows them)"},
      {"launch", 2, "lumora: unknown command 'launch' (create, run or sim; lumora help shows them)"},
      {"help launch", 2, "lumora help: unknown command 'launch' (create, run or sim)"},
      {"--version extra", 2, "lumora: --version takes no arguments"},
      // create
      {"create", 2, "lumora create: no directory given"},
      {"create a b", 2, "lumora create: only one directory can be given"},
      {"create a --id", 2, "lumora create: --id needs a value"},
      {"create a --colour red", 2, "lumora create: unknown option '--colour'"},
      {"create " + shellQuoted(dir.file("busy")), 1, "lumora create: '" + dir.file("busy") + "' is not empty"},
      {"create " + shellQuoted(dir.file("x")) + " --id org..x", 1,
       "lumora create: 'org..x' is not a bundle identifier (letters, digits and '-', in parts joined by '.')"},
      // run: arguments
      {"run", 2, "lumora run: no app bundle given"},
      {"run a b", 2, "lumora run: only one app bundle can be run"},
      {"run a --fast", 2, "lumora run: unknown option '--fast'"},
      {"run a --data-dir", 2, "lumora run: --data-dir needs a value"},
      {"run a --quit-after soon", 2, "lumora run: --quit-after needs a number of seconds, not 'soon'"},
      {"run a --quit-after nan", 2, "lumora run: --quit-after needs a number of seconds, not 'nan'"},
      {"run a --notifications maybe", 2, "lumora run: --notifications needs allow, deny or ask, not 'maybe'"},
      {"run a --inspect=closed", 2, "lumora run: --inspect takes no value, or =open, not 'closed'"},
      {"run a --device tablet", 2, "lumora run: unknown device profile 'tablet' (known: phone, wide, notched, desktop)"},
      // run: the bundle
      {"run " + shellQuoted(dir.file("Missing")), 1, "lumora run: no app bundle at '" + dir.file("Missing") + "'"},
      {"run " + shellQuoted(dir.file("busy/file.txt")), 1,
       "lumora run: '" + dir.file("busy/file.txt") + "' is not an app bundle folder"},
      {"run " + shellQuoted(noInfo), 1, "lumora run: the app bundle '" + noInfo + "' has no Info.plist"},
      {"run " + shellQuoted(noConfig), 1, "lumora run: the app bundle '" + noConfig + "' has no config.xml"},
      {"run " + shellQuoted(broken), 1,
       "lumora run: '" + broken + "/config.xml' is not well-formed XML: mismatched tag (line 1, column 36)"},
      {"run " + shellQuoted(noPage), 1,
       "lumora run: the start page 'start.html?x=1' is not in the app bundle (no file '" + noPage +
           "/www/start.html')"},
      {"run " + shellQuoted(noIndex), 1,
       "lumora run: the start page 'index.html' is not in the app bundle (no file '" + noIndex +
           "/www/index.html')"},
      {"run " + shellQuoted(ok) + " --photos " + shellQuoted(dir.file("nowhere")), 1,
       "lumora run: no photo library folder at '" + dir.file("nowhere") + "'"},
      // sim
      {"sim", 2, "lumora sim: no command given"},
      {"sim app sleep", 2, "lumora sim: unknown app state 'sleep'"},
      {"sim openurl", 2, "lumora sim: 'openurl' needs more arguments"},
      {"sim memory-warning --app", 2, "lumora sim: --app needs a value"},
      {"sim memory-warning --app a --app b", 2, "lumora sim: --app given twice"},
      {"sim memory-warning -q", 2, "lumora sim: unknown option -q"},
      {"sim memory-warning", 1, "lumora sim: no Lumora app is running"},
  };
  for (const Case& c : cases) {
    // All cases share the expectations below, so the trace adds the command line to a failure to
    // tell which one it was.
    SCOPED_TRACE("lumora " + c.arguments);
    Outcome outcome = lumora(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    // Equality with one line and its newline also rules out warnings or a second message.
    EXPECT_EQ(outcome.err, c.line + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(LumoraMessages, HelpAndVersion) {
  Outcome version = lumora("--version");
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(version.out.rfind("lumora ", 0), 0u) << version.out;
  // The first newline must be the last character, so the output is exactly one line. For empty
  // output both sides would be the same huge value, but the prefix test above already fails then.
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
  for (const std::string command : {"create", "run", "sim"}) {
    Outcome help = lumora("help " + command);
    // Both ways of asking must give the same text, and the help must go to standard output with
    // status 0, unlike the usage errors above.
    Outcome flag = lumora(command + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(flag.status, 0) << command;
    EXPECT_EQ(help.out.rfind("usage: lumora " + command, 0), 0u) << help.out;
    EXPECT_EQ(flag.out, help.out) << command;
    EXPECT_EQ(help.err + flag.err, "");
  }
  // A sample of the content: the usage line alone would not be enough, the options have to be
  // described too.
  EXPECT_NE(lumora("help run").out.find("--inspect"), std::string::npos);
}

}  // namespace
