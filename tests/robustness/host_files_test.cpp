// The host file module on the files a player's folder may hold: pipes,
// sockets and devices where a save is expected, files too large, links,
// read-only and private modes, and a stop signal in the middle of a write.
#include "hostfiles/host_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string freshFolder(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumacart-host-files-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ReadRules saveRules() {
  ReadRules rules;
  rules.limit = 16;
  rules.what = "a save file";
  rules.tooLarge = "is larger than any save";
  rules.regularOnly = true;
  return rules;
}

TEST(ReadWholeFile, GivesTheBytesOrTheRealReason) {
  const std::string dir = freshFolder("read");
  writeText(dir + "/small", "0123456789");
  writeText(dir + "/large", std::string(10 << 20, 'x'));
  mkfifo((dir + "/fifo").c_str(), 0600);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir + "/socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(dir + "/small", bytes, saveRules()), "");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  const struct {
    std::string path, error;
  } kRefused[] = {
      {dir + "/large", dir + "/large: a save file of 10485760 bytes is larger than any save"},
      // A FIFO would block the open until a writer came.
      {dir + "/fifo", dir + "/fifo: a pipe, not a save file"},
      {socketPath, socketPath + ": a socket, not a save file"},
      {"/dev/zero", "/dev/zero: a device, not a save file"},
      {dir + "/missing", "open " + dir + "/missing: No such file or directory"},
      {dir, dir + ": a folder, not a save file"},
  };
  for (const auto& c : kRefused) {
    bytes.assign(3, 1);
    EXPECT_EQ(ReadWholeFile(c.path, bytes, saveRules()), c.error);
    EXPECT_TRUE(bytes.empty()) << c.path;
  }
  close(sock);

  // Without the regular-file rule, a device is read to the limit and refused there.
  ReadRules streams = saveRules();
  streams.regularOnly = false;
  EXPECT_EQ(ReadWholeFile("/dev/zero", bytes, streams),
            "/dev/zero: a save file of more than 16 bytes is larger than any save");
  fs::remove_all(dir);
}

TEST(ReplaceFile, KeepsTheModeAndTheLinkAndLeavesNoTemporary) {
  const std::string dir = freshFolder("replace");
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    const std::string path = dir + "/game.sav";
    writeText(path, "old");
    chmod(path.c_str(), mode);
    const std::string error = ReplaceFile(path, reinterpret_cast<const uint8_t*>("new"), 3, true);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (mode == 0444 && geteuid() != 0) {
      EXPECT_EQ(error, "cannot write " + path + ": Permission denied");
      EXPECT_EQ(readText(path), "old");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(readText(path), "new");
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"game.sav"});
    fs::remove(path);
  }

  // A link stays a link, and the file it names gets the bytes, in its own folder.
  fs::create_directories(dir + "/saves");
  writeText(dir + "/saves/real.sav", "old");
  fs::create_symlink("saves/real.sav", dir + "/link.sav");
  EXPECT_EQ(ReplaceFile(dir + "/link.sav", reinterpret_cast<const uint8_t*>("new"), 3, true), "");
  EXPECT_TRUE(fs::is_symlink(dir + "/link.sav"));
  EXPECT_EQ(readText(dir + "/saves/real.sav"), "new");
  // A link to a file not there yet makes the file.
  fs::create_symlink("saves/later.sav", dir + "/dangling.sav");
  EXPECT_EQ(ReplaceFile(dir + "/dangling.sav", reinterpret_cast<const uint8_t*>("x"), 1, false),
            "");
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling.sav"));
  EXPECT_EQ(readText(dir + "/saves/later.sav"), "x");
  EXPECT_EQ(namesIn(dir + "/saves"), (std::vector<std::string>{"later.sav", "real.sav"}));

  mkfifo((dir + "/fifo").c_str(), 0600);
  EXPECT_EQ(ReplaceFile(dir + "/fifo", reinterpret_cast<const uint8_t*>("x"), 1, true),
            "cannot write " + dir + "/fifo: not a regular file");
  fs::remove_all(dir);
}

// A process that a stop signal ends while its temporary file is there
// leaves the old file whole and no temporary; a signal the process handles
// itself is left to its handler.
TEST(ReplaceFile, AStopSignalMidWriteLeavesTheOldFileAndNoTemporary) {
  const std::string dir = freshFolder("signals");
  const std::string path = dir + "/game.sav";
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(signal);
    writeText(path, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Replacement r;
      bool notRegular = false;
      if (BeginReplacement(path, r, notRegular) != 0 || write(r.fd, "half", 4) != 4) _exit(3);
      raise(signal);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"game.sav"});
  }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static volatile sig_atomic_t seen = 0;
    std::signal(SIGINT, [](int) { seen = 1; });
    Replacement r;
    bool notRegular = false;
    if (BeginReplacement(path, r, notRegular) != 0) _exit(3);
    raise(SIGINT);
    if (!seen) _exit(4);
    close(r.fd);
    r.fd = -1;
    _exit(FinishReplacement(r, false) == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readText(path), "");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"game.sav"});
  fs::remove_all(dir);
}

}  // namespace
