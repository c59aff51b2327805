/*
 * Starts a program as a child process, waits for it and turns its end into a RunResult. RunProgram
 * spawns it with each standard stream on a file or closed, polls until the child ends or its stop
 * time comes, and only then reads the output for the result. CrashReport judges that result
 * afterwards. The X server and the list of test folders are static objects, so their destructors
 * clean up when the test process exits.
 */
#include "tests/robustness/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/frontend/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as empty, so polling may begin before the child has written
// anything.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with the given NAME=value entries put over it.
// Leaks in the system libraries SDL loads are not the program's: unless told
// otherwise, LeakSanitizer leaves out those that tools/lsan.supp names.
std::vector<std::string> environment(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& unset) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  if (!vars.count("LSAN_OPTIONS"))
    vars["LSAN_OPTIONS"] =
        "LSAN_OPTIONS=suppressions=" LUMACART_LSAN_SUPPRESSIONS ":print_suppressions=0";
  // Later steps win: extra replaces inherited entries and the default above, and a name in both
  // extra and unset ends up absent.
  for (const std::string& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  for (const std::string& name : unset) vars.erase(name);
  std::vector<std::string> list;
  for (const auto& [name, entry] : vars) list.push_back(entry);
  return list;
}

// The pointers lead into the strings' own buffers, so texts must outlive the list and stay
// unchanged. The closing null marks the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& t : texts) list.push_back(t.data());
  list.push_back(nullptr);
  return list;
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& in,
            const std::string& out, const std::string& err, const std::vector<int>& closed) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string paths[] = {in, out, err};
  // An opened file lands on exactly the descriptor fd, whatever this process has there.
  for (int fd = 0; fd <= 2; ++fd) {
    if (std::find(closed.begin(), closed.end(), fd) != closed.end())
      posix_spawn_file_actions_addclose(&files, fd);
    else
      posix_spawn_file_actions_addopen(&files, fd, paths[fd].c_str(),
                                       fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // The stop signals at their default even where this process was started
  // ignoring them (a background job, nohup), so a test can send them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&stops, signal);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  pid_t pid = -1;
  // posix_spawn takes args[0] as a path, without searching PATH. It returns an error number and
  // may leave pid unspecified, hence the reset to -1.
  if (posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Xvfb chooses a free display itself and writes its number to the pipe.
// One private X server for the test process, stopped at its exit.
struct XServer {
  Child xvfb;
  std::string display, reason;
  // Assigned in the body, once xvfb and reason are constructed, because StartXvfb uses both.
  XServer() { display = StartXvfb(xvfb, reason); }
  ~XServer() { StopXvfb(xvfb); }
};

}  // namespace

RunResult RunProgram(const RunSpec& spec, const std::string& dir, const std::string& tag) {
  RunResult run;
  const std::string outPath = dir + "/" + tag + ".out", errPath = dir + "/" + tag + ".err";
  const pid_t pid = spawn(spec.args, environment(spec.env, spec.unset), spec.input,
                          spec.output.empty() ? outPath : spec.output, errPath, spec.closed);
  if (pid <= 0) return run;
  run.started = true;
  if (spec.started) spec.started(pid);

  const auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const Clock::time_point deadline = Clock::now() + seconds(spec.seconds);
  // With seconds 60 and linger 0.5, output that satisfies until at 2 s moves the stop to 2.5 s; at
  // 59.8 s it stays at 60 s.
  Clock::time_point stopAt = deadline;
  bool satisfied = false;
  int wait = 0;
  for (;;) {
    // Asked before the stop time is checked, so a child that has already ended counts as ended,
    // not as stopped.
    const pid_t done = waitpid(pid, &wait, WNOHANG);
    if (done == pid) break;
    const auto now = Clock::now();
    if (spec.until && !satisfied && spec.until(readFile(outPath))) {
      satisfied = true;
      stopAt = std::min(deadline, now + seconds(spec.linger));
    }
    if (now >= stopAt) {
      kill(pid, SIGTERM);
      // Reaps the child, so it has finished writing before its files are read.
      waitpid(pid, &wait, 0);
      run.stopped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A stopped run keeps exited false and signal 0, so CrashReport doesn't take the test's own
  // SIGTERM for a crash.
  if (!run.stopped && WIFEXITED(wait)) {
    run.exited = true;
    run.status = WEXITSTATUS(wait);
  } else if (!run.stopped && WIFSIGNALED(wait)) {
    run.signal = WTERMSIG(wait);
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

std::string CrashReport(const RunResult& run) {
  if (!run.started) return "the program did not start";
  if (run.signal != 0)
    return std::string("ended by signal ") + strsignal(run.signal) + "\n" + run.err;
  // A sanitizer can report and still let the program exit, so the error text is searched whatever
  // the status.
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"})
    if (run.err.find(marker) != std::string::npos) return "sanitizer report:\n" + run.err;
  return "";
}

std::string TestDisplay(std::string& reason) {
  // Started by the first call only; after a failure, later calls return the same empty display and
  // reason.
  static XServer server;
  reason = server.reason;
  return server.display;
}

std::string TestFolder() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // A parameterized test's name holds slashes: "Cases/Suite.Test/one" becomes the single folder
  // "Cases_Suite.Test_one".
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id as well: test runs of other builds may share the folder.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                    ("robustness-" + std::to_string(getuid())) /
                                    (name + "." + std::to_string(getpid()));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // Unlike the removal above, a failure here throws and so fails the test.
  std::filesystem::create_directories(dir);
  // Removed when the test process ends.
  static struct Made {
    std::vector<std::filesystem::path> folders;
    ~Made() {
      std::error_code ignored;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
    }
  } made;
  made.folders.push_back(dir);
  return dir.string();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

size_t Count(const std::string& out, const std::string& text) {
  size_t n = 0;
  // Matches don't overlap: "aa" occurs twice in "aaaa". text must not be empty, or the search
  // would never advance.
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
    ++n;
  return n;
}
