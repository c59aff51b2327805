// lumacart-headless as a command-line tool: --help and --version, the
// --name=value forms, "--", an error in any option with its reason and the
// usage, output files opened before the run, the sound of a long run whole
// in its WAV file, and the serial port emulated only while it is watched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/sound.h"
#include "machine/frame_loop.h"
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

// Sends the bytes of text through the serial port, one transfer after the
// other, then loops.
std::vector<uint8_t> serialSender(const std::string& text) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t code[] = {
      0x00, 0xC3, 0x50, 0x01,  // nop; jp 0x0150
  };
  const uint8_t sender[] = {
      0x21, 0x00, 0x02,  // ld hl,0x0200
      0x2A,              // loop: ld a,(hl+)
      0xB7,              // or a
      0x28, 0x08,        // jr z,done
      0xE0, 0x01,        // ldh (0x01),a
      0x3E, 0x81,        // ld a,0x81
      0xE0, 0x02,        // ldh (0x02),a
      0x18, 0xF4,        // jr loop
      0x18, 0xFE,        // done: jr done
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  std::copy(std::begin(sender), std::end(sender), image.begin() + 0x150);
  std::copy(text.begin(), text.end(), image.begin() + 0x200);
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
      {{"--lcd-frames", "x", "x.gb"}, "lumacart-headless: --lcd-frames takes a whole number, not x"},
      {{"--frames", "3", "--lcd-frames=3", "x.gb"},
       "lumacart-headless: --frames and --lcd-frames count different frames: give one of them"},
      {{"x.gb", "--frames"}, "lumacart-headless: option '--frames' requires an argument"},
      {{"--serial=yes", "x.gb"}, "lumacart-headless: option '--serial' doesn't allow an argument"},
      {{"--hold=a:3:2", "x.gb"},
       "lumacart-headless: --hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, not a:3:2"},
      {{"--hold", "z:1:2", "x.gb"},
       "lumacart-headless: --hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, not z:1:2"},
      {{"--screenshot"}, "lumacart-headless: option '--screenshot' requires an argument"},
      {{"--expect", "", "x.gb"}, "lumacart-headless: --expect takes a text of one byte or more"},
      {{"--expect=", "x.gb"}, "lumacart-headless: --expect takes a text of one byte or more"},
      {{}, "lumacart-headless: no cartridge given"},
      {{"a.gb", "b.gb"}, "lumacart-headless: more than one cartridge given (b.gb)"},
      {{"--wav", "x.wav", "x.gb"},
       "lumacart-headless: --wav needs --hardware full: the basic hardware has no sound"},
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
  for (const char* option : {"--screenshot", "--dump-ram", "--wav"}) {
    SCOPED_TRACE(option);
    const std::string path = dir_ + "/no-such-folder/out";
    const RunResult r = run({"--hardware", "full", "--frames", "1000000000", option, path, rom_}, 10);
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited) << "still running: the path was not tried before the run";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lumacart-headless: cannot write " + path + ": No such file or directory\n");
  }
}

// Past the size limit on files (ulimit -f), a write fails like any other:
// the reason, status 2, the output as it was and no temporary file left.
TEST_F(HeadlessOptions, AnOutputPastTheFileSizeLimitIsAFailedWrite) {
  const std::string out = dir_ + "/out";
  const struct {
    std::string options, reason;
  } cases[] = {
      {"--frames 3 --dump-ram", "lumacart-headless: cannot write " + out + ": File too large"},
      {"--hardware full --frames 300 --wav", "lumacart-headless: cannot keep the sound: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    WriteFile(out, {'o', 'l', 'd'});
    RunSpec spec;
    spec.args = {"/bin/sh", "-c",
                 "ulimit -f 16 && exec '" + std::string(LUMACART_HEADLESS) + "' " + c.options + " '" + out +
                     "' '" + rom_ + "'"};
    const RunResult r = RunProgram(spec, dir_, "limited");
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.reason + "\n");
    EXPECT_EQ(readFile(out), "old");
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << entry.path() << " left behind";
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

// Channel 1 plays a square whose pitch moves every 4096 cycles or so, so that
// no stretch of the sound is like another.
std::vector<uint8_t> pitchSweep() {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t code[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0x0150
  const uint8_t sweep[] = {
      0x3E, 0x80, 0xE0, 0x26,  // sound on (NR52)
      0x3E, 0x77, 0xE0, 0x24,  // full volume (NR50)
      0x3E, 0xFF, 0xE0, 0x25,  // every channel to both sides (NR51)
      0x3E, 0x80, 0xE0, 0x11,  // half duty (NR11)
      0x3E, 0xF0, 0xE0, 0x12,  // volume 15, DAC on (NR12)
      0x3E, 0x87, 0xE0, 0x14,  // trigger, period 0x700 (NR14)
      0x3C, 0xE0, 0x13,        // loop: inc a; the period's low byte (NR13)
      0x06, 0x00,              // ld b,0
      0x05, 0x20, 0xFD,        // wait: dec b; jr nz,wait
      0x18, 0xF6,              // jr loop
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  std::copy(std::begin(sweep), std::end(sweep), image.begin() + 0x150);
  return image;
}

// The WAV of a run long enough to pass through the runner's writing several
// times over holds every sample the machine made, in order, whether written
// straight to its file or to standard output.
TEST_F(HeadlessOptions, TheWavOfALongRunIsTheMachinesSoundSampleForSample) {
  constexpr int kFrames = 1300;  // over a million samples
  const std::vector<uint8_t> image = pitchSweep();
  const std::string rom = dir_ + "/sweep.gb", wav = dir_ + "/sweep.wav";
  WriteFile(rom, image);

  ASSERT_TRUE(SetSoundRate(kDefaultSoundRate));
  ASSERT_EQ(StartMachine(image, "sweep.gb", kFullHardware), "");
  FrameHost host;
  std::string samples;
  for (int f = 0; f < kFrames; ++f) {
    RunFrame(host);
    int16_t some[2 * 4096];
    for (size_t n; (n = TakeSound(some, 4096)) > 0;)
      for (size_t i = 0; i < 2 * n; ++i)
        samples += {static_cast<char>(some[i] & 0xFF), static_cast<char>((some[i] >> 8) & 0xFF)};
  }
  ClearMachine();
  ASSERT_GT(samples.size(), 4u * 1000000);

  // A file of its own, and a pipe, which the runner writes in place.
  const std::string command = std::string("'") + LUMACART_HEADLESS + "' --hardware full --frames " +
                              std::to_string(kFrames) + " --wav ";
  for (const std::string& to : {"'" + wav + "' '" + rom + "'", "/dev/stdout '" + rom + "' | cat"}) {
    SCOPED_TRACE(to);
    RunSpec spec;
    spec.args = {"/bin/sh", "-c", command + to};
    const RunResult r = RunProgram(spec, dir_, "sweep");
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = to.ends_with("cat") ? r.out : readFile(wav);
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_TRUE(file.compare(44, std::string::npos, samples) == 0) << "the samples differ";
  }
}

// The text is found wherever it starts in what the cartridge sends, also
// where an earlier partial match has to be given up part way; the run stops
// at the byte that completes it, counting either kind of frame.
TEST_F(HeadlessOptions, ExpectStopsAtTheByteThatCompletesTheText) {
  const std::string sent = "AABAAABAAAAB";
  WriteFile(rom_, serialSender(sent));
  const struct {
    const char* text;
    int status;
    const char* out;
  } cases[] = {
      {"AAAB", 0, "AABAAAB"},
      {"ABAAAB", 0, "AABAAAB"},
      {"AABAAAAB", 0, "AABAAABAAAAB"},
      {"BAAAAB", 0, "AABAAABAAAAB"},
      {"A", 0, "A"},
      {"AABAAABAAAAB", 0, "AABAAABAAAAB"},
      {"AAAAA", 1, "AABAAABAAAAB"},
      {"ABAB", 1, "AABAAABAAAAB"},
      {"AABAAABAAAABA", 1, "AABAAABAAAAB"},
  };
  for (const char* frames : {"--frames", "--lcd-frames"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(frames) + " " + c.text);
      const RunResult r = run({frames, "3", "--serial", "--expect", c.text, rom_});
      ASSERT_EQ(CrashReport(r), "");
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
}

// Two outputs that are one file, or an output that is the cartridge or the
// file standard output goes to, would lose one of them: refused before the
// run, with nothing written.
TEST_F(HeadlessOptions, AnOutputThatIsAnotherFileOfTheRunIsRefused) {
  const std::string rom = readFile(rom_);
  std::filesystem::create_hard_link(rom_, dir_ + "/hard.gb");
  std::filesystem::create_symlink(rom_, dir_ + "/soft.gb");
  WriteFile(dir_ + "/old.bin", {'o', 'l', 'd'});
  std::filesystem::current_path(dir_);
  const std::string x = dir_ + "/x";
  const struct {
    std::vector<std::string> args;
    std::string output;  // standard output on this file
    std::string reason;
  } cases[] = {
      {{"--screenshot", x, "--dump-ram", x},
       "",
       "--screenshot " + x + " and --dump-ram " + x + " are the same file"},
      {{"--screenshot", "x", "--dump-ram", dir_ + "/./x"},
       "",
       "--screenshot x and --dump-ram " + dir_ + "/./x are the same file"},
      {{"--screenshot", "old.bin", "--dump-ram", dir_ + "/old.bin"},
       "",
       "--screenshot old.bin and --dump-ram " + dir_ + "/old.bin are the same file"},
      {{"--dump-ram", rom_}, "", "--dump-ram " + rom_ + " is the cartridge"},
      {{"--screenshot", "hard.gb"}, "", "--screenshot hard.gb is the cartridge"},
      {{"--dump-ram", "soft.gb"}, "", "--dump-ram soft.gb is the cartridge"},
      {{"--save-ram", x, "--dump-ram", x},
       "",
       "--dump-ram " + x + " and --save-ram " + x + " are the same file"},
      {{"--save-ram", "hard.gb"}, "", "--save-ram hard.gb is the cartridge"},
      // Last: standard output on old.bin empties it.
      {{"--dump-ram", "old.bin"}, dir_ + "/old.bin", "--dump-ram old.bin is standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"--frames", "100000000", "--serial"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(rom_);
    RunSpec spec;
    spec.args = {LUMACART_HEADLESS};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.output = c.output;
    spec.seconds = 10;
    const RunResult r = RunProgram(spec, dir_, "headless");
    ASSERT_EQ(CrashReport(r), "");
    ASSERT_TRUE(r.exited) << "still running: the outputs were not checked before the run";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lumacart-headless: " + c.reason + "\n");
    EXPECT_EQ(readFile(rom_), rom);
    EXPECT_FALSE(std::filesystem::exists(x));
    if (c.output.empty()) {
      EXPECT_EQ(readFile(dir_ + "/old.bin"), "old");
    }
  }
  // Several outputs may share a device that takes anything.
  const RunResult r =
      run({"--frames", "60", "--screenshot", "/dev/null", "--dump-ram", "/dev/null", rom_});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
}

// An output is written whole under another name and put in place at the
// end: the file keeps its mode, a link to it stays a link, and nothing else
// is left in the folder.
TEST_F(HeadlessOptions, AnOutputIsReplacedWholeAtTheEnd) {
  const std::string real = dir_ + "/real.bin", link = dir_ + "/link.bin";
  WriteFile(real, std::vector<uint8_t>(100000, 0xEE));
  chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, link);
  const RunResult r = run({"--frames", "2", "--dump-ram", link, rom_});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::file_size(real), 65536u);
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"headless.err", "headless.out", "link.bin", "probe.gb",
                                             "real.bin"}));
}

// A run stopped by a signal writes nothing: a file that was there is as it
// was, one that was not is not created, and no temporary file is left.
TEST_F(HeadlessOptions, ARunStoppedByASignalLeavesTheOutputsAsTheyWere) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string kept = dir_ + "/kept.bin", absent = dir_ + "/absent.png", wav = dir_ + "/kept.wav";
    WriteFile(kept, {'o', 'l', 'd'});
    WriteFile(wav, {'o', 'l', 'd'});
    RunSpec spec;
    spec.args = {LUMACART_HEADLESS, "--hardware", "full", "--frames", "1000000000", "--dump-ram", kept,
                 "--screenshot", absent, "--wav", wav, rom_};
    spec.seconds = 20;
    const auto temporaries = [&] {
      int n = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir_))
        n += entry.path().filename().string().rfind('.', 0) == 0;
      return n;
    };
    spec.started = [&](pid_t pid) {
      // The three temporary files made: the run has begun.
      for (int i = 0; i < 500 && temporaries() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, signal);
    };
    const RunResult r = RunProgram(spec, dir_, "headless");
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.signal, signal) << r.err;
    EXPECT_EQ(readFile(kept), "old");
    EXPECT_EQ(readFile(wav), "old");
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_EQ(temporaries(), 0);
  }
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

// A cartridge that stops at once on the full hardware, the LCD on and no
// button to wake it: either count of frames still ends the run, and the LCD's
// one frame of its black line is the screenshot.
TEST_F(HeadlessOptions, AStoppedCpuEndsItsRunByTheFrameCount) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t code[] = {0x10, 0x00, 0x18, 0xFE};  // stop; jr $
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  const std::string rom = dir_ + "/stop.gb", shot = dir_ + "/stop.png";
  WriteFile(rom, image);
  for (const char* count : {"--frames", "--lcd-frames"}) {
    SCOPED_TRACE(count);
    std::filesystem::remove(shot);
    const RunResult r =
        run({"--hardware", "full", count, "30", "--stats", "--screenshot", shot, rom}, 10);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("frames=30 ", 0), 0u) << r.out;
    EXPECT_TRUE(std::filesystem::exists(shot));
  }
}

}  // namespace
