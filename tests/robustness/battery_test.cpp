// The mapper check cartridges and battery saves through the headless runner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/robustness/program_run.h"
#include "tests/support/machine_state.h"

namespace {

// Runs the headless program as a child process and judges it by its exit status, its two output
// streams and the files it leaves behind. The mapper cartridges report through the serial port, so
// their verdict and boot letter are read from standard output, while complaints about options,
// images and saves are looked for on the error stream. A save path used for several runs carries
// state from one to the next, so the order of those runs matters. Each test works in the folder it
// gets from TestFolder. The last test compares the two hardware settings with each other instead
// of with fixed text.
const std::string kCartridges = LUMACART_MAPPER_CARTRIDGES;

// The extra options go between the fixed ones and the cartridge's path, which stays last. With no
// --hardware among them the run uses the basic machine. The cartridge has 400 frames in which to
// send its verdict.
RunResult runCartridge(const std::string& name, std::vector<std::string> extra,
                       const std::string& dir) {
  std::vector<std::string> args = {LUMACART_HEADLESS, "--serial", "--frames", "400"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(kCartridges + "/" + name + ".gb");
  RunSpec spec;
  spec.args = args;
  return RunProgram(spec, dir, name);
}

// A file that cannot be opened gives an empty vector, not an error, so a caller that compares two
// results must also rule out that both are empty.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MapperCartridges, EachPassesUnderTheFullHardwareAndNotTheBasic) {
  const std::string dir = TestFolder();
  for (const char* name : {"mbc1", "mbc2", "mbc3", "mbc5"}) {
    SCOPED_TRACE(name);
    const RunResult full = runCartridge(name, {"--hardware", "full"}, dir);
    ASSERT_EQ(CrashReport(full), "");
    EXPECT_EQ(full.status, 0) << full.err;
    // No save file is given, so the boot count starts afresh and the letter is B for each mapper.
    EXPECT_EQ(full.out, "PASS BOOT B\n");
    // The basic machine banks only the MBC1 family's ROM and has one plain RAM area.
    const RunResult basic = runCartridge(name, {}, dir);
    // The exit status tells only how the runner fared: a cartridge that reports FAIL still ends
    // with 0, so its verdict has to be sought in the serial output.
    EXPECT_EQ(basic.status, 0);
    EXPECT_NE(basic.out.find("FAIL"), std::string::npos) << basic.out;
  }
}

TEST(MapperCartridges, BatteryKeepsTheBootCountFromRunToRun) {
  const std::string dir = TestFolder();
  // The first element is spelled std::pair because the list's type is deduced from it; the bare
  // braces after it convert to that type. The numbers are the save's exact size in bytes, for mbc3
  // 32768 + 48 = 32816.
  for (const auto& [name, size] : {std::pair{"mbc1", 32768u}, {"mbc2", 512u}, {"mbc3", 32768u + 48},
                                   {"mbc5", 131072u}}) {
    SCOPED_TRACE(name);
    const std::string save = dir + "/" + name + ".sav";
    // The three runs share one save path that does not exist before the first. B therefore means a
    // fresh start, and C and D can appear only if the run before wrote its count and this one read
    // it back.
    for (const char* boot : {"B", "C", "D"}) {
      const RunResult run = runCartridge(name, {"--hardware=full", "--save-ram", save}, dir);
      ASSERT_EQ(CrashReport(run), "");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, std::string("PASS BOOT ") + boot + "\n");
    }
    EXPECT_EQ(std::filesystem::file_size(save), size);
    // Looks for names that continue the save's own name with a dot, such as mbc1.sav.something;
    // the save itself does not match.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(save + "."), std::string::npos)
          << "a temporary file left: " << entry.path();
  }
}

// A refused save does not stop the game: it plays to the end with fresh RAM, and the refusal shows
// in exit status 2 and the error stream. The sizes lie one byte either side of 131072, the length
// of an mbc5 save.
TEST(MapperCartridges, RefusedSaveFilesAreKeptAndTheGameStartsFresh) {
  const std::string dir = TestFolder();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // the file's; unused for the folder
    bool folder;
    const char* reason;
  } cases[] = {
      {"one byte short", std::vector<uint8_t>(131071, 7), false, "131071 bytes"},
      {"one byte long", std::vector<uint8_t>(131073, 7), false, "131073 bytes"},
      {"empty", {}, false, "0 bytes"},
      {"a folder", {}, true, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string save = dir + "/refused.sav";
    // The path is used again by each case and may hold a file or a folder; remove_all clears
    // either and accepts that nothing is there.
    std::filesystem::remove_all(save);
    if (c.folder) std::filesystem::create_directory(save);
    else WriteFile(save, c.bytes);
    const RunResult run = runCartridge("mbc5", {"--hardware", "full", "--save-ram", save}, dir);
    ASSERT_EQ(CrashReport(run), "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "PASS BOOT B\n") << "fresh RAM";
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    if (!c.folder) {
      EXPECT_EQ(readBytes(save), c.bytes) << "the refused file is not written over";
    }
  }
  // Root can read a file whatever its mode, so the refusal can be provoked only as an ordinary
  // user.
  if (geteuid() != 0) {
    const std::string save = dir + "/unreadable.sav";
    // The size is the right one for mbc5, which leaves the missing permission as the only ground
    // for refusal.
    WriteFile(save, std::vector<uint8_t>(131072, 9));
    chmod(save.c_str(), 0);
    const RunResult run = runCartridge("mbc5", {"--hardware", "full", "--save-ram", save}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    // The test itself needs read permission again before it can compare the bytes.
    chmod(save.c_str(), 0644);
    EXPECT_EQ(readBytes(save), std::vector<uint8_t>(131072, 9));
  }
}

TEST(MapperCartridges, BadHardwareAndSaveOptions) {
  const std::string dir = TestFolder();
  // err needs to be only a part of the error stream. The last case is a notice, not a refusal: the
  // run ends with 0, and the check after the loop makes sure that no file was created.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--hardware", "fast"}, 2, "--hardware takes basic or full, not fast"},
      {{"--hardware="}, 2, "--hardware takes basic or full"},
      {{"--save-ram="}, 2, "--save-ram takes a file name"},
      {{"--rtc-wall-clock"}, 2, "--rtc-wall-clock needs --save-ram"},
      {{"--save-ram", dir + "/basic.sav"}, 0, "no battery under the basic hardware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult run = runCartridge("mbc1", c.args, dir);
    ASSERT_EQ(CrashReport(run), "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/basic.sav"));
}

// The save is a file of its own: a pipe in its place is refused before it
// is opened, a link stays a link to the file it names, and the file keeps its mode.
TEST(MapperCartridges, SavesThroughPipesLinksAndModes) {
  const std::string dir = TestFolder();
  const std::string pipe = dir + "/pipe.sav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  RunSpec spec;
  // Spelled out instead of using runCartridge because this run needs its own time limit: opening a
  // pipe for reading normally waits for a writer, and here there is none.
  spec.args = {LUMACART_HEADLESS, "--serial", "--frames", "400", "--hardware", "full",
               "--save-ram", pipe, kCartridges + "/mbc5.gb"};
  spec.seconds = 20;
  const RunResult piped = RunProgram(spec, dir, "pipe");
  ASSERT_EQ(CrashReport(piped), "");
  EXPECT_TRUE(piped.exited) << "the open of the pipe waited";
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.out, "PASS BOOT B\n");
  EXPECT_NE(piped.err.find(pipe + ": a pipe, not a save file"), std::string::npos) << piped.err;

  std::filesystem::create_directory(dir + "/saves");
  const std::string link = dir + "/link.sav", real = dir + "/saves/real.sav";
  // The target is relative, so it is resolved from the link's own folder, dir. It does not exist
  // yet: the first run has to create real.sav through the dangling link, and the second shows C
  // only if it read the count back the same way.
  std::filesystem::create_symlink("saves/real.sav", link);
  for (const char* boot : {"B", "C"}) {
    const RunResult run = runCartridge("mbc5", {"--hardware=full", "--save-ram", link}, dir);
    ASSERT_EQ(CrashReport(run), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("PASS BOOT ") + boot + "\n");
    // Renaming a new file onto the link's path would replace the link by a plain file, and this
    // would then be false.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::file_size(real), 131072u);
    chmod(real.c_str(), 0600);
  }
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Counts whatever is not real.sav, under any name, in the folder the link leads to; each
  // comparison adds 0 or 1.
  size_t others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/saves"))
    others += entry.path().filename() != "real.sav";
  EXPECT_EQ(others, 0u) << "no temporary file is left";
}

// A battery board with neither RAM nor a clock keeps nothing: no save file
// is written, and none is read.
TEST(MapperCartridges, ABatteryWithNothingToKeepHasNoSaveFile) {
  const std::string dir = TestFolder();
  std::vector<uint8_t> image = MakeImage(0x8000, 0x03);
  // The jump is two bytes long and 0xFE is an offset of -2, so the program stays at its entry
  // point 0x100 for both frames.
  image[0x100] = 0x18, image[0x101] = 0xFE;  // jr $
  const std::string cartridge = dir + "/empty-battery.gb";
  WriteFile(cartridge, image);
  const std::string save = dir + "/empty-battery.sav";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunSpec spec;
    spec.args = {LUMACART_HEADLESS, "--frames", "2", "--hardware", "full", "--save-ram", save,
                 cartridge};
    const RunResult result = RunProgram(spec, dir, "empty-battery");
    ASSERT_EQ(CrashReport(result), "");
    EXPECT_EQ(result.status, 0) << result.err;
    // After run 0 no file may have appeared. In run 1 the file present is the empty one put there
    // at the end of run 0, and status 0 shows that it is not refused for its size, as an empty
    // mbc5 save is.
    EXPECT_EQ(std::filesystem::exists(save), run == 1);
    WriteFile(save, {});  // a file left by an earlier version is left alone
  }
  EXPECT_EQ(std::filesystem::file_size(save), 0u);
}

// Under the full hardware a short image reads 0xFF past its end, but one
// shorter than the header is no cartridge.
TEST(MapperCartridges, AnImageShorterThanTheHeaderIsRefused) {
  const std::string dir = TestFolder();
  // 0x14F is 335 bytes, one short of the header's end, and 0x150 is 336, the first length that is
  // accepted. The message gives the sizes in decimal.
  for (const size_t size : {size_t{5}, size_t{0x14F}, size_t{0x150}}) {
    SCOPED_TRACE(size);
    const std::string cartridge = dir + "/short.gb";
    WriteFile(cartridge, std::vector<uint8_t>(size, 0x00));
    RunSpec spec;
    spec.args = {LUMACART_HEADLESS, "--frames", "2", "--hardware", "full", cartridge};
    const RunResult run = RunProgram(spec, dir, "short");
    ASSERT_EQ(CrashReport(run), "");
    if (size < 0x150) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, cartridge + ": image of " + std::to_string(size) +
                             " bytes is shorter than the cartridge header (336 bytes)\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
}

}  // namespace

namespace {

// MBC1 cartridges without RAM, which the basic machine runs as the hardware
// does: both settings give the same frame and serial output.
TEST(HardwareSettings, BothRunTheSameFramesOfAnMbc1CartridgeWithoutRam) {
  const std::string dir = TestFolder();
  // The options differ by cartridge and are the same for both settings, held buttons included, so
  // a difference can come only from --hardware. Only the third asks for --serial.
  const std::vector<std::pair<std::string, std::vector<std::string>>> carts = {
      {LUMACART_DEMO, {"--frames", "170", "--hold", "right:20:50", "--hold", "select:100:170"}},
      {LUMACART_BANKS, {"--frames", "300"}},
      {LUMACART_CPU_INSTRS, {"--frames", "3000", "--serial"}},
  };
  for (const auto& [cart, args] : carts) {
    SCOPED_TRACE(cart);
    if (!std::filesystem::exists(cart)) {
      std::printf("skipped: no %s\n", cart.c_str());
      // Moves on to the next cartridge; GTEST_SKIP would leave the whole test and drop the
      // remaining ones.
      continue;
    }
    std::vector<uint8_t> shots[2];
    std::string outs[2];
    // The index is the setting: 0 is basic, 1 is full.
    for (int full = 0; full < 2; ++full) {
      RunSpec spec;
      const std::string shot = dir + "/shot" + std::to_string(full) + ".png";
      spec.args = {LUMACART_HEADLESS, "--hardware", full ? "full" : "basic", "--screenshot", shot};
      spec.args.insert(spec.args.end(), args.begin(), args.end());
      spec.args.push_back(cart);
      const RunResult run = RunProgram(spec, dir, "setting");
      ASSERT_EQ(run.status, 0) << run.err;
      shots[full] = readBytes(shot);
      outs[full] = run.out;
    }
    // Two screenshots that could not be read would both be empty and compare equal, so one must be
    // shown to have content first.
    EXPECT_FALSE(shots[0].empty());
    EXPECT_EQ(shots[0], shots[1]);
    EXPECT_EQ(outs[0], outs[1]);
  }
}

}  // namespace
