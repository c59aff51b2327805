// lumacart-headless as a command-line tool: --help and --version, the
// --name=value forms, "--", an error in any option with its reason and the
// usage, output files opened before the run, and the serial port emulated
// only while it is watched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "machine/version.h"
#include "tests/robustness/program_run.h"
#include "tests/support/machine_state.h"

namespace {

const char kUsageLine[] = "usage: lumacart-headless [options] ROM\n";

// Starts a transfer of 0x41 (SB, then SC = 0x81), waits some instructions,
// copies SC to 0xC000 and sends 0x42; then loops.
std::vector<uint8_t> serialProbe() {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t code[] = {
      0x00, 0xC3, 0x50, 0x01,  // nop; jp 0x0150
  };
  const uint8_t probe[] = {
      0x3E, 0x41, 0xE0, 0x01,        // ld a,0x41; ldh (0x01),a
      0x3E, 0x81, 0xE0, 0x02,        // ld a,0x81; ldh (0x02),a
      0x00, 0x00, 0x00, 0x00,        // nop x4
      0xF0, 0x02, 0xEA, 0x00, 0xC0,  // ldh a,(0x02); ld (0xC000),a
      0x3E, 0x42, 0xE0, 0x01,        // ld a,0x42; ldh (0x01),a
      0x3E, 0x81, 0xE0, 0x02,        // ld a,0x81; ldh (0x02),a
      0x18, 0xFE,                    // jr $
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  std::copy(std::begin(probe), std::end(probe), image.begin() + 0x150);
  return image;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class HeadlessOptions : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestFolder();
    rom_ = dir_ + "/probe.gb";
    WriteFile(rom_, serialProbe());
  }
  RunResult run(const std::vector<std::string>& args, double seconds = 20) {
    RunSpec spec;
    spec.args = {LUMACART_HEADLESS};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.seconds = seconds;
    return RunProgram(spec, dir_, "headless");
  }
  std::string dir_, rom_;
};

TEST_F(HeadlessOptions, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = run({help});
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out.rfind(kUsageLine, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--dump-ram FILE"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const RunResult r = run({"--version"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("lumacart-headless ") + kLumacartVersion + "\n");
  EXPECT_EQ(r.err, "");
}

// Every error: the reason on the first line of the error stream, the usage
// after it, nothing on standard output, status 2.
TEST_F(HeadlessOptions, AnErrorInAnyOptionGivesItsReasonAndTheUsage) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--bogus", "x.gb"}, "lumacart-headless: unrecognized option '--bogus'"},
      {{"-debug=maybe", "x.gb"}, "lumacart-headless: invalid option -- 'd'"},
      {{"--frames", "x", "x.gb"}, "lumacart-headless: --frames takes a whole number, not x"},
      {{"--frames=-1", "x.gb"}, "lumacart-headless: --frames takes a whole number, not -1"},
      {{"x.gb", "--frames"}, "lumacart-headless: option '--frames' requires an argument"},
      {{"--serial=yes", "x.gb"}, "lumacart-headless: option '--serial' doesn't allow an argument"},
      {{"--hold=a:3:2", "x.gb"},
       "lumacart-headless: --hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, not a:3:2"},
      {{"--hold", "z:1:2", "x.gb"},
       "lumacart-headless: --hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, not z:1:2"},
      {{"--screenshot"}, "lumacart-headless: option '--screenshot' requires an argument"},
      {{}, "lumacart-headless: no cartridge given"},
      {{"a.gb", "b.gb"}, "lumacart-headless: more than one cartridge given (b.gb)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const RunResult r = run(c.args);
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(c.reason + "\n" + kUsageLine, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HeadlessOptions, EveryOptionTakesTheNameEqualsValueForm) {
  const std::string png = dir_ + "/frame.png", dump = dir_ + "/ram.bin";
  const RunResult r = run({"--frames=3", "--serial", "--hold=a:1:2", "--screenshot=" + png,
                           "--dump-ram=" + dump, rom_});
  ASSERT_EQ(CrashReport(r), "");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "AB");
  EXPECT_EQ(std::filesystem::file_size(dump), 65536u);
  EXPECT_EQ(readFile(png).substr(0, 4), "\x89PNG");
  for (const auto& [text, status] : {std::pair{"B", 0}, std::pair{"C", 1}}) {
    const RunResult e = run({"--frames=3", std::string("--expect=") + text, rom_});
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, status) << text;
  }
}

TEST_F(HeadlessOptions, DoubleDashEndsTheOptions) {
  const std::string odd = dir_ + "/-odd.gb";
  WriteFile(odd, serialProbe());
  std::filesystem::current_path(dir_);
  const RunResult r = run({"--frames", "2", "--serial", "--", "-odd.gb"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "AB");
}

// A bad output path fails before the emulation starts: a run of a billion
// frames ends at once.
TEST_F(HeadlessOptions, OutputFilesAreOpenedBeforeTheRun) {
  for (const char* option : {"--screenshot", "--dump-ram"}) {
    SCOPED_TRACE(option);
    const std::string path = dir_ + "/no-such-folder/out";
    const RunResult r = run({"--frames", "1000000000", option, path, rom_}, 10);
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited) << "still running: the path was not tried before the run";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lumacart-headless: cannot write " + path + ": No such file or directory\n");
  }
}

// A run that writes no screenshot (one frame of the loop is shorter than an
// LCD frame) leaves an existing file as it was and creates none.
TEST_F(HeadlessOptions, AFailedRunLeavesTheOutputFilesAsTheyWere) {
  const std::string kept = dir_ + "/kept.png", absent = dir_ + "/absent.png";
  WriteFile(kept, {'o', 'l', 'd'});
  for (const std::string& path : {kept, absent}) {
    const RunResult r = run({"--frames", "1", "--screenshot", path, rom_});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lumacart-headless: the LCD finished no frame; " + path + " not written\n");
  }
  EXPECT_EQ(readFile(kept), "old");
  EXPECT_FALSE(std::filesystem::exists(absent));
}

// The runner ends a transfer at once only while the serial port is watched;
// otherwise SC keeps 0x81, as in the window, which has no serial link.
TEST_F(HeadlessOptions, TheSerialPortIsEmulatedOnlyWhileWatched) {
  const struct {
    std::vector<std::string> options;
    uint8_t sc;
    const char* out;
  } cases[] = {
      {{"--serial"}, 0x00, "AB"},
      {{"--expect", "B"}, 0x00, ""},
      {{}, 0x81, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "neither" : c.options[0]);
    const std::string dump = dir_ + "/ram.bin";
    std::vector<std::string> args = {"--frames", "2", "--dump-ram", dump};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(rom_);
    const RunResult r = run(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    const std::string ram = readFile(dump);
    ASSERT_EQ(ram.size(), 65536u);
    EXPECT_EQ(static_cast<uint8_t>(ram[0xC000]), c.sc);
  }
}

}  // namespace
