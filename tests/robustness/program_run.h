// Running the real programs on bad input: a child process with its standard
// streams on files, a deadline, and an optional point at which the test stops
// a program that keeps running (lumacart never ends by itself). Also a private
// X server for lumacart, and what counts as a crash.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RunSpec {
  std::vector<std::string> args;    // args[0] is the program's path
  std::string input = "/dev/null";  // the file on standard input
  std::vector<std::string> env;     // NAME=value, added to this process's environment
  std::vector<std::string> unset;   // NAME, taken out of the environment
  std::vector<int> closed;          // standard descriptors (0, 1, 2) closed at start
  std::string output;               // standard output on this file (/dev/full, say) if set
  // Called once the program has started, with its process id (to press keys
  // in its window, say); the deadline still holds.
  std::function<void(pid_t)> started;
  // When set, the program is stopped (SIGTERM) once its standard output
  // satisfies this and a further linger seconds have passed.
  std::function<bool(const std::string& out)> until;
  double linger = 0;
  double seconds = 60;  // deadline; a program still running then is stopped
};

struct RunResult {
  bool started = false;
  bool exited = false;   // ended by itself through exit
  int status = -1;       // its exit status
  int signal = 0;        // the signal that ended it, when it did not exit
  bool stopped = false;  // still running when the test stopped it
  std::string out, err;
};

// Runs the program; its output goes through files in dir, named after tag.
RunResult RunProgram(const RunSpec& spec, const std::string& dir, const std::string& tag);

// Empty when the run ended as a program should (by exit, or still running
// when stopped by the test) without a sanitizer report; otherwise what went wrong.
std::string CrashReport(const RunResult& run);

// A display of an X server (Xvfb) started for this test process and stopped
// at its exit, e.g. ":3"; empty when there is none, with why in reason.
std::string TestDisplay(std::string& reason);

// A folder of the test's own under the temporary folder, created empty.
std::string TestFolder();

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// How often text occurs in out.
size_t Count(const std::string& out, const std::string& text);
