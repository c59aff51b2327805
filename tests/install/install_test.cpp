// Lumacart as a user installs it: `cmake --install` into a temporary prefix
// and the .deb that cpack makes, each held against the file list the install
// rules promise and run from where it was put; the manuals, the desktop entry
// and the MIME type through the tools that check them. A test skips when the
// Debian tool it needs is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/child_process.h"
#include "tests/video/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const Millis kCommandTimeout{120000};

// The scene of the README's picture, and so of the demo's reference frame.
constexpr char kReferenceFrames[] = "170";
// Each entry becomes the argument after a --hold. These, the frame count above and the picture at
// LUMACART_DEMO_REFERENCE belong together: a change to one of them alone can make the pixel
// comparison fail.
const std::vector<std::string> kReferenceHolds = {"right:20:50", "down:30:45", "select:100:170",
                                                  "b:146:170", "left:155:170"};

// A Result that run() has not filled in counts as a failure, because exit statuses lie between 0
// and 255 and -1 can't be one of them.
struct Result {
  int status = -1;  // exit status, -1 if it did not exit by itself in time
  std::string out, err;
};

// Waits for argv to end and asserts nothing about it: the caller checks status and prints
// describe() to show the reason. argv must hold at least the program.
Result run(const std::vector<std::string>& argv, const std::string& dir = "") {
  Result result;
  Child child = StartChild(argv, dir, "");
  if (child.pid < 0) {
    result.err = "could not start " + argv[0];
    return result;
  }
  // With its input closed the command reads end of file instead of waiting for input until the
  // time limit. The -1 marks the descriptor as gone, since the system may give its number to
  // another file.
  close(child.in);
  child.in = -1;
  const std::optional<int> status = WaitForExit(child, kCommandTimeout);
  StopChild(child);
  // A command that a signal ended has a wait status but no exit status, so it keeps -1 just like
  // one that ran out of time.
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  result.out = child.stdoutText;
  result.err = child.stderrText;
  return result;
}

std::string describe(const Result& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// A file that can't be opened gives an empty string, not an error. The RetroArch test relies on
// this to skip, and promisedFiles() would return an empty list.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines are dropped, so "a\n\nb\n" gives a and b, and the newline at the end of a command's
// output adds no entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The words of a text, one blank between each two, as a manual's lines wrap them.
std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// What the install rules promise, relative to the prefix, sorted.
std::vector<std::string> promisedFiles() {
  std::vector<std::string> files = lines(readText(LUMACART_PROMISED_FILES));
  std::sort(files.begin(), files.end());
  return files;
}

// Every file and link under root, relative to it, sorted.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> files;
  // is_directory() follows links, so a link to a folder needs the is_symlink() test to be listed.
  // The iterator does not descend through such links, and real folders are left out, which means
  // an empty one goes unnoticed here.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory() || e.is_symlink()) files.push_back(fs::relative(e.path(), root));
  std::sort(files.begin(), files.end());
  return files;
}

// mkdtemp replaces the six X in name's own buffer, so the returned string is the folder's real
// path. On failure the result is empty. Removing the folder is the caller's part.
std::string makeTempDir(const std::string& what) {
  std::string name = "/tmp/lumacart-" + what + "-XXXXXX";
  return mkdtemp(name.data()) ? name : "";
}

// Runs headless on image in the reference scene; the frame must be the demo's
// reference frame, pixel for pixel.
void expectReferenceScene(const fs::path& headless, const fs::path& image) {
  const std::string dir = makeTempDir("scene");
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> argv = {headless, "--frames", kReferenceFrames};
  // Two arguments are appended for each hold, so the first pair is --hold right:20:50. The
  // screenshot option and the image follow after the last one.
  for (const std::string& hold : kReferenceHolds) argv.insert(argv.end(), {"--hold", hold});
  argv.insert(argv.end(), {"--screenshot", dir + "/scene.png", image});
  const Result r = run(argv);
  ASSERT_EQ(r.status, 0) << describe(r);
  GreyImage got, want;
  ASSERT_EQ(ReadGreyPng(dir + "/scene.png", got), "");
  ASSERT_EQ(ReadGreyPng(LUMACART_DEMO_REFERENCE, want), "");
  // The sizes are compared apart from the pixels because 160 by 144 and 144 by 160 hold equally
  // many.
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_TRUE(got.pixels == want.pixels)
      << headless << " on " << image << " did not draw the demo's reference frame";
  fs::remove_all(dir);
}

void needTool(const char* tool, const char* package) {
  if (!InPath(tool)) GTEST_SKIP() << tool << " is not installed (Debian package " << package << ")";
}

// `cmake --install` of the build into a fresh prefix, once for each test process.
class Installed : public ::testing::Test {
 protected:
  // The outcome of the install is kept in the static members for SetUp to judge. SIGPIPE is
  // ignored so that writing to a child that has ended gives an error instead of killing the test
  // process.
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    prefix_ = makeTempDir("prefix");
    if (prefix_.empty()) return;
    install_ = run({LUMACART_CMAKE, "--install", LUMACART_BUILD_DIR, "--prefix", prefix_});
  }
  static void TearDownTestSuite() {
    if (!prefix_.empty()) fs::remove_all(prefix_);
  }
  void SetUp() override {
    // The folder is checked first: without one the install never ran, and its default status of -1
    // would wrongly blame cmake.
    ASSERT_FALSE(prefix_.empty()) << "no temporary folder for the prefix";
    ASSERT_EQ(install_.status, 0) << "cmake --install failed: " << describe(install_);
  }

  // relative must not start with a slash, since operator/ then drops the prefix: at("/bin") would
  // be the system's /bin.
  static fs::path at(const std::string& relative) { return fs::path(prefix_) / relative; }

  static inline std::string prefix_;
  static inline Result install_;
};

TEST_F(Installed, HoldsExactlyThePromisedFiles) {
  EXPECT_EQ(filesUnder(prefix_), promisedFiles());
  EXPECT_TRUE(access(at("bin/lumacart-headless").c_str(), X_OK) == 0);
}

TEST_F(Installed, UninstallScriptRemovesEveryInstalledFile) {
  const std::string prefix = makeTempDir("uninstall");  // the other tests keep theirs
  ASSERT_FALSE(prefix.empty());
  const Result install = run({LUMACART_CMAKE, "--install", LUMACART_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << describe(install);
  ASSERT_EQ(filesUnder(prefix), promisedFiles());
  // Another program's file in a folder they share stays.
  std::ofstream(prefix + "/share/man/man1/other.1") << ".TH OTHER 1\n";
  // cmake reads its arguments in order, so -DPREFIX has to stand before -P for the script to see
  // it.
  const Result uninstall =
      run({LUMACART_CMAKE, "-DPREFIX=" + prefix, "-P", LUMACART_PACKAGING_DIR "/uninstall.cmake"});
  ASSERT_EQ(uninstall.status, 0) << describe(uninstall);
  EXPECT_EQ(filesUnder(prefix), std::vector<std::string>{"share/man/man1/other.1"});
  // filesUnder() doesn't list folders, so leftover empty ones have to be looked for by name.
  EXPECT_FALSE(fs::exists(prefix + "/share/lumacart"));
  EXPECT_FALSE(fs::exists(prefix + "/share/doc/lumacart"));
  fs::remove_all(prefix);
}

TEST_F(Installed, HeadlessDrawsTheInstalledDemosReferenceScene) {
  expectReferenceScene(at("bin/lumacart-headless"), at("share/lumacart/demo.gb"));
}

TEST_F(Installed, ManFindsBothManualsBesideThePrograms) {
  needTool("man", "man-db");
  // As for a user with the prefix's programs on PATH: man looks beside them.
  unsetenv("MANPATH");
  // A set MANPATH would take the place of the search that man derives from PATH. The new PATH is
  // put together before setenv changes the environment, because path points into the old value.
  const char* path = getenv("PATH");
  setenv("PATH", (at("bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("MANPAGER", "cat", 1);
  setenv("MANWIDTH", "80", 1);
  for (const std::string page : {"lumacart", "lumacart-headless"}) {
    if (page == "lumacart" && !LUMACART_WINDOW) continue;
    const Result where = run({"man", "-w", page});
    EXPECT_EQ(where.out, at("share/man/man1/" + page + ".1.gz").string() + "\n") << describe(where);
    const Result shown = run({"man", "--nh", "--nj", page});
    EXPECT_EQ(shown.status, 0) << describe(shown);
    // The footer is padded with blanks to the page width; words() reduces them to single ones. The
    // blank after the version in the search keeps a longer version that starts the same from
    // matching.
    const std::string text = words(shown.out);
    EXPECT_NE(text.find(" Lumacart " LUMACART_VERSION " "), std::string::npos)
        << "no version in the footer: " << shown.out;
    EXPECT_NE(text.find("EXIT STATUS"), std::string::npos) << shown.out;
  }
}

TEST(Manuals, AreLintClean) {
  needTool("mandoc", "mandoc");
  needTool("makewhatis", "mandoc");
  // The manuals refer to each other: mandoc finds them through a database of
  // its own, made over a copy of the two.
  const std::string tree = makeTempDir("manuals");
  ASSERT_FALSE(tree.empty());
  fs::create_directory(tree + "/man1");
  std::vector<std::string> argv = {"mandoc", "-T", "lint", "-W", "style", "-M", tree};
  for (const char* page : {"lumacart.1", "lumacart-headless.1"}) {
    fs::copy(fs::path(LUMACART_PACKAGING_DIR) / page, tree + "/man1/");
    argv.push_back(tree + "/man1/" + page);
  }
  // The index covers the pages present when it is made, so it comes after both copies and before
  // the lint that looks up their cross-references.
  const Result index = run({"makewhatis", tree});
  ASSERT_EQ(index.status, 0) << describe(index);
  const Result lint = run(argv);
  EXPECT_EQ(lint.status, 0) << describe(lint);
  EXPECT_EQ(lint.out + lint.err, "");
  fs::remove_all(tree);
}

// The options a manual lists in its OPTIONS section (each .TP's first line)
// and in its synopsis (.OP), with "\-" read as "-".
struct ManualOptions {
  std::set<std::string> described, synopsis;
};

// The option name (-x or --name, lower case) that starts at at, or "" when none does.
std::string optionAt(const std::string& s, size_t at) {
  size_t end = at;
  while (end < s.size() && end - at < 2 && s[end] == '-') ++end;
  if (end == at || end >= s.size() || s[end] < 'a' || s[end] > 'z') return "";
  while (end < s.size() && ((s[end] >= 'a' && s[end] <= 'z') || s[end] == '-')) ++end;
  return s.substr(at, end - at);
}

ManualOptions manualOptions(const std::string& page) {
  // Every option name at the line's start or after a blank or a quote.
  const auto names = [](std::string line, std::set<std::string>& into) {
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);  // the manual's "\-" is "-"
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0 && !std::isspace(static_cast<unsigned char>(line[i - 1])) && line[i - 1] != '"') continue;
      const std::string name = optionAt(line, i);
      if (name.empty()) continue;
      into.insert(name);
      i += name.size() - 1;
    }
  };
  ManualOptions found;
  std::istringstream in(page);
  bool options = false, afterTp = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) options = line == ".SH OPTIONS";
    if (line.rfind(".OP ", 0) == 0) names(line.substr(4), found.synopsis);
    if (options && afterTp) names(line.substr(line.find(' ') + 1), found.described);
    afterTp = line == ".TP";
  }
  return found;
}

// The options a usage text lists: each line's leading option names.
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> found;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find_first_not_of(" \t");
    if (at == 0 || at == std::string::npos) continue;  // an indented line, as the usage lists options
    const std::string first = optionAt(line, at);
    if (first.empty()) continue;
    found.insert(first);
    const size_t next = at + first.size();
    if (line.compare(next, 2, ", ") == 0)
      if (const std::string second = optionAt(line, next + 2); !second.empty()) found.insert(second);
  }
  return found;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

// Each manual describes exactly the options its program's help lists, and
// its synopsis names only described ones.
TEST(Manuals, DescribeTheOptionsTheProgramsHelpLists) {
  struct Program {
    const char* page;
    std::vector<std::string> help;
    bool onStdout;
    std::set<std::string> unlisted;  // taken by the parser, not in its usage text
  };
  std::vector<Program> programs = {
      {"lumacart-headless.1", {LUMACART_BUILD_DIR "/tools/lumacart-headless", "--help"}, true, {}}};
  if (LUMACART_WINDOW)
    programs.push_back(
        {"lumacart.1", {LUMACART_BUILD_DIR "/frontend/lumacart", "-h"}, false, {"-h", "-help"}});
  for (const Program& p : programs) {
    SCOPED_TRACE(p.page);
    const Result help = run(p.help);
    std::set<std::string> listed = helpOptions(p.onStdout ? help.out : help.err);
    ASSERT_GE(listed.size(), 3u) << describe(help);
    listed.insert(p.unlisted.begin(), p.unlisted.end());
    const ManualOptions manual = manualOptions(readText(fs::path(LUMACART_PACKAGING_DIR) / p.page));
    EXPECT_EQ(joined(manual.described), joined(listed));
    for (const std::string& name : manual.synopsis)
      EXPECT_TRUE(manual.described.count(name)) << name << " is in the synopsis only";
  }
}

TEST_F(Installed, DesktopEntryIsValidAndNamesWhatWasInstalled) {
  if (!LUMACART_WINDOW) GTEST_SKIP() << "the window program is not part of this build";
  needTool("desktop-file-validate", "desktop-file-utils");
  const fs::path entry = at("share/applications/lumacart.desktop");
  const Result check = run({"desktop-file-validate", entry});
  EXPECT_EQ(check.status, 0) << describe(check);
  EXPECT_EQ(check.out + check.err, "");

  const std::string text = readText(entry);
  EXPECT_NE(text.find("\nExec=lumacart -hardware full -rom %f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCategories=Game;Emulator;\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(at("bin/lumacart")));
  EXPECT_NE(text.find("\nIcon=lumacart\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(at("share/icons/hicolor/scalable/apps/lumacart.svg")));
  EXPECT_NE(text.find("\nMimeType=application/x-gameboy-rom;\n"), std::string::npos) << text;
}

TEST_F(Installed, MimeDefinitionGivesGbFilesTheEntrysType) {
  if (!LUMACART_WINDOW) GTEST_SKIP() << "the window program is not part of this build";
  needTool("update-mime-database", "shared-mime-info");
  // A database of our definition alone, as on a system that lacks the type.
  const std::string mime = makeTempDir("mime");
  ASSERT_FALSE(mime.empty());
  fs::create_directory(mime + "/packages");
  fs::copy(at("share/mime/packages/lumacart.xml"), mime + "/packages/");
  const Result update = run({"update-mime-database", mime});
  ASSERT_EQ(update.status, 0) << describe(update);
  const std::vector<std::string> globs = lines(readText(mime + "/globs"));
  EXPECT_NE(std::find(globs.begin(), globs.end(), "application/x-gameboy-rom:*.gb"), globs.end())
      << readText(mime + "/globs");
  fs::remove_all(mime);
}

TEST_F(Installed, WindowProgramOpensItsWindowOnTheInstalledDemo) {
  if (!LUMACART_WINDOW) GTEST_SKIP() << "the window program is not part of this build";
  needTool("xdotool", "xdotool");
  Child xvfb;
  std::string whyNot;
  const std::string display = StartXvfb(xvfb, whyNot);
  if (display.empty()) GTEST_SKIP() << whyNot;

  const std::string dir = makeTempDir("window");
  Child app = StartChild({at("bin/lumacart"), "-rom", at("share/lumacart/demo.gb")}, dir, display);
  ASSERT_GT(app.pid, 0);
  const std::string id = LumacartWindow(app, display);
  EXPECT_FALSE(id.empty()) << "no visible window named Lumacart; stderr: " << app.stderrText;
  EXPECT_TRUE(ReadUntil(
      app, [&] { return app.stdoutText.find("}\n") != std::string::npos; }, Millis(10000)));
  // The title field has 15 bytes: 13 characters and two zero bytes. The s suffix makes a
  // std::string of the full length; as a plain C string the text would end at the first zero.
  EXPECT_EQ(app.stdoutText.rfind("rom: {title:LUMACART DEMO\0\0 cart_type:1 rom_size:1 "s, 0), 0u)
      << app.stdoutText;
  // Without a window there is nothing to query or send keys to; the check above has already failed
  // the test, and the cleanup below still runs.
  if (!id.empty()) {
    const std::optional<std::string> geometry =
        RunCommand({"xdotool", "getwindowgeometry", id}, display, Millis(15000));
    EXPECT_NE(geometry.value_or("").find("Geometry: 256x256"), std::string::npos)
        << geometry.value_or("(xdotool failed)");
    // --sync waits until the window has the focus, and key sends both a press and a release; the
    // program ends on the release.
    RunCommand({"xdotool", "windowfocus", "--sync", id, "key", "Escape"}, display, Millis(15000));
    const std::optional<int> status = WaitForExit(app, Millis(10000));
    ASSERT_TRUE(status) << "still running after Escape";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  }
  StopChild(app);
  StopXvfb(xvfb);
  fs::remove_all(dir);
}

// The value of a `key = "value"` line of a RetroArch configuration, "" if none.
std::string configValue(const std::string& text, const std::string& key) {
  for (const std::string& line : lines(text)) {
    std::istringstream in(line);
    std::string name, equals, value;
    // Name and equals sign are read as words, so the '=' needs blanks around it; a commented-out
    // line has a name that starts with # and doesn't match. getline keeps blanks inside the value:
    // "/a b" in quotes gives /a b.
    if (in >> name >> equals && name == key && equals == "=" && std::getline(in >> std::ws, value))
      return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
  }
  return "";
}

// RetroArch as Debian configures it, its two folders under the prefix rather
// than /usr: the core, asked for by its short name, is found with its info
// file, so rewind and run-ahead (both made of save states) are offered.
TEST_F(Installed, DebiansRetroArchFindsTheCoreByNameWithSaveStates) {
#ifndef LUMACART_LIBRETRO_CORE_DIR
  GTEST_SKIP() << "the libretro core is not part of this build";
#else
  needTool("retroarch", "retroarch");
  const std::string debian = readText("/etc/retroarch.cfg");
  if (debian.empty()) GTEST_SKIP() << "/etc/retroarch.cfg is missing (Debian package retroarch)";
  const fs::path cores = configValue(debian, "libretro_directory");
  const fs::path infos = configValue(debian, "libretro_info_path");
  // Ties the folders used below to Debian's: the same two relative paths are taken under the
  // prefix instead of /usr. lexically_normal() keeps a final slash, and a path with one differs
  // from a path without it.
  EXPECT_EQ(cores.lexically_normal(), fs::path("/usr/" LUMACART_LIBRETRO_CORE_DIR "/"));
  EXPECT_EQ(infos.lexically_normal(), fs::path("/usr/share/libretro/info/"));

  const std::string dir = makeTempDir("retroarch");
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir + "/home");
  // The null drivers let RetroArch run without screen, sound or input devices. The info cache is
  // off so that the info file itself is read, and saves go to the temporary folder.
  std::ofstream(dir + "/retroarch.cfg")
      << "video_driver = \"null\"\naudio_driver = \"null\"\ninput_driver = \"null\"\n"
      << "input_joypad_driver = \"null\"\nmenu_driver = \"null\"\n"
      << "config_save_on_exit = \"false\"\nhistory_list_enable = \"false\"\n"
      << "core_info_cache_enable = \"false\"\n"
      << "libretro_directory = \"" << at(LUMACART_LIBRETRO_CORE_DIR).string() << "\"\n"
      << "libretro_info_path = \"" << at("share/libretro/info").string() << "\"\n"
      << "savestate_directory = \"" << dir << "\"\nsavefile_directory = \"" << dir << "\"\n"
      << "rewind_enable = \"true\"\nrun_ahead_enabled = \"true\"\nrun_ahead_frames = \"1\"\n"
      << "run_ahead_secondary_instance = \"false\"\n";
  setenv("HOME", (dir + "/home").c_str(), 1);
#ifdef LUMACART_SANITIZER_RUNTIME
  // The core is built with the sanitizers; RetroArch is not, so their runtime
  // has to come first. RetroArch's own leaks at exit are not the core's.
  setenv("LD_PRELOAD", LUMACART_SANITIZER_RUNTIME, 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  // --max-frames ends the run by itself; without it RetroArch would go on until run() gives up.
  // --verbose produces the log that the checks below search.
  const Result r = run({"retroarch", "--config", dir + "/retroarch.cfg", "-L", "lumacart",
                        at("share/lumacart/demo.gb"), "--max-frames", "60", "--verbose"},
                       dir);
#ifdef LUMACART_SANITIZER_RUNTIME
  unsetenv("LD_PRELOAD");
#endif
  const std::string log = r.out + r.err;
  EXPECT_EQ(r.status, 0) << describe(r);
  // The full path under the prefix shows that the short name led to the installed core and not to
  // one elsewhere on the system.
  EXPECT_NE(log.find(at(LUMACART_LIBRETRO_CORE_DIR "/lumacart_libretro.so").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Initializing rewind buffer"), std::string::npos) << log;
  EXPECT_EQ(log.find("lacks serialized save state support"), std::string::npos) << log;
  EXPECT_EQ(log.find("Run-Ahead unavailable"), std::string::npos) << log;
  fs::remove_all(dir);
#endif
}

// The .deb that `cpack -G DEB` makes from the build, once for each test process.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    if (!InPath("dpkg-deb") || !InPath("dpkg-shlibdeps")) {
      skip_ = "dpkg-deb or dpkg-shlibdeps is not installed (Debian package dpkg-dev)";
      return;
    }
    dir_ = makeTempDir("deb");
    if (dir_.empty()) return;
    // -B puts the package into the temporary folder, so the loop below can't pick up a .deb left
    // by an earlier run in the build folder.
    cpack_ = run({LUMACART_CPACK, "-G", "DEB", "-B", dir_, "--config",
                  LUMACART_BUILD_DIR "/CPackConfig.cmake"},
                 LUMACART_BUILD_DIR);
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".deb") deb_ = e.path();
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    // The order gives the earliest cause: a missing tool, then no folder, then cpack's failure,
    // then a run that produced no package.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(dir_.empty()) << "no temporary folder for the package";
    ASSERT_EQ(cpack_.status, 0) << "cpack failed: " << describe(cpack_);
    ASSERT_FALSE(deb_.empty()) << "cpack made no .deb: " << describe(cpack_);
  }

  // dpkg-deb ends the value with a newline, so expected values carry one too. A failure comes back
  // as text with the reason, which shows up in the caller's comparison.
  static std::string field(const std::string& name) {
    const Result r = run({"dpkg-deb", "--field", deb_, name});
    return r.status == 0 ? r.out : "(dpkg-deb failed: " + r.err + ")";
  }

  static inline std::string skip_, dir_, deb_;
  static inline Result cpack_;
};

TEST_F(Package, HoldsThePromisedFilesOwnedByRoot) {
  const Result list = run({"dpkg-deb", "-c", deb_});
  ASSERT_EQ(list.status, 0) << describe(list);
  // Lines as tar lists them: mode, owner/group, size, date, time, path.
  std::vector<std::string> files;
  for (const std::string& line : lines(list.out)) {
    std::istringstream in(line);
    std::string mode, owner, size, date, time, path;
    in >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
      continue;
    }
    ASSERT_EQ(path.rfind("./usr/", 0), 0u) << "outside /usr: " << line;
    // Six characters, ./usr/, are cut off: ./usr/bin/lumacart-headless becomes
    // bin/lumacart-headless, the form promisedFiles() uses. The check above makes the cut valid.
    files.push_back(path.substr(6));
    EXPECT_EQ(mode, files.back().rfind("bin/", 0) == 0 ? "-rwxr-xr-x" : "-rw-r--r--") << line;
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, promisedFiles());
}

TEST_F(Package, ControlFieldsComeFromTheProjectAndTheBuild) {
  EXPECT_EQ(field("Package"), "lumacart\n");
  EXPECT_EQ(field("Version"), LUMACART_VERSION "\n");
  const Result arch = run({"dpkg", "--print-architecture"});
  ASSERT_EQ(arch.status, 0) << describe(arch);
  EXPECT_EQ(field("Architecture"), arch.out);
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos);
  const std::string description = field("Description");
  EXPECT_GT(lines(description).size(), 3u) << "no long description: " << description;
  // It names every program, the libretro core and the Python module it holds
  // (each as "NAME," in its list; the module as "import NAME", NAME its file
  // or folder under dist-packages).
  for (const std::string& file : lines(readText(LUMACART_PROMISED_FILES))) {
    const fs::path path(file);
    const std::vector<std::string> parts(path.begin(), path.end());
    const auto packages = std::find(parts.begin(), parts.end(), "dist-packages");
    std::string named;
    if (parts.front() == "bin") named = " " + parts.back() + ",";
    else if (packages != parts.end() && packages + 1 != parts.end())
      named = "import " + packages[1].substr(0, packages[1].find('.'));
    else if (file.find("/libretro/") != std::string::npos && path.extension() == ".so")
      named = " " + path.stem().string() + ",";
    if (!named.empty()) {
      EXPECT_NE(description.find(named), std::string::npos) << file << ": " << description;
    }
  }
  // dpkg-shlibdeps' list names the package of every library the programs link.
  const std::string depends = field("Depends");
  std::vector<std::string> needed = {"libc6 ", "libpng16-16 "};
  if (LUMACART_WINDOW) needed.push_back("libsdl2-2.0-0 ");
  for (const std::string& package : needed)
    EXPECT_NE(depends.find(package), std::string::npos) << package << "missing: " << depends;
}

TEST_F(Package, UnpackedHeadlessDrawsTheUnpackedDemosReferenceScene) {
  const std::string root = makeTempDir("unpacked");
  ASSERT_FALSE(root.empty());
  const Result unpack = run({"dpkg-deb", "-x", deb_, root});
  ASSERT_EQ(unpack.status, 0) << describe(unpack);
  expectReferenceScene(root + "/usr/bin/lumacart-headless", root + "/usr/share/lumacart/demo.gb");
  const Result changelog = run({"gzip", "-dc", root + "/usr/share/doc/lumacart/changelog.gz"});
  EXPECT_EQ(changelog.out.rfind("lumacart (" LUMACART_VERSION ") ", 0), 0u) << changelog.out;
  fs::remove_all(root);
}

// The .deb's Python module, from where Debian's python3 finds system packages,
// runs the demo to the same machine state as the build's module.
TEST_F(Package, UnpackedPythonModuleRunsTheDemoAsTheBuildsDoes) {
#ifndef LUMACART_PYTHON_MODULE_DIR
  GTEST_SKIP() << "the Python module is not part of this build";
#else
  const std::string root = makeTempDir("python");
  ASSERT_FALSE(root.empty());
  const Result unpack = run({"dpkg-deb", "-x", deb_, root});
  ASSERT_EQ(unpack.status, 0) << describe(unpack);
  EXPECT_NE(field("Recommends").find("python3-numpy"), std::string::npos) << field("Recommends");
  const std::string probe =
      "import hashlib, sys, lumacart\n"
      "print(lumacart.__file__)\n"
      "with lumacart.Machine(sys.argv[1]) as m:\n"
      "    m.run(150)\n"
      "    print(m.title, hashlib.sha256(m.save_state()).hexdigest())\n";
  auto runFrom = [&](const std::string& path) {
    setenv("PYTHONPATH", path.c_str(), 1);
    const Result r = run({"/usr/bin/python3", "-c", probe, root + "/usr/share/lumacart/demo.gb"}, "/");
    unsetenv("PYTHONPATH");
    EXPECT_EQ(r.status, 0) << describe(r);
    return lines(r.out);
  };
  const std::string dist = root + "/usr/" LUMACART_PYTHON_MODULE_DIR;
  const std::vector<std::string> unpacked = runFrom(dist);
  const std::vector<std::string> built = runFrom(LUMACART_PYTHON_BUILD_DIR);
  ASSERT_EQ(unpacked.size(), 2u);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(unpacked[0].rfind(dist + "/lumacart/", 0), 0u) << unpacked[0];
  EXPECT_EQ(unpacked[1].rfind("LUMACART DEMO ", 0), 0u) << unpacked[1];
  EXPECT_EQ(unpacked[1], built[1]);
  fs::remove_all(root);
#endif
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
  needTool("lintian", "lintian");
  const Result lint = run({"lintian", "--fail-on", "error,warning", deb_});
  // The tags are gathered so that a failure lists just the errors and warnings; the status also
  // catches a lintian that failed without printing one.
  std::string tags;
  for (const std::string& line : lines(lint.out))
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) tags += line + "\n";
  EXPECT_EQ(tags, "");
  EXPECT_EQ(lint.status, 0) << describe(lint);
}

}  // namespace
