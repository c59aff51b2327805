// Child processes for the window tests: a program started with pipes on its
// standard streams, read as it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input, -1 once closed
  int out = -1;  // its standard output, -1 at end of file
  int err = -1;
  std::string stdoutText;
  std::string stderrText;
  std::optional<int> status;  // waitpid status once it has ended
};

using Millis = std::chrono::milliseconds;

// Starts argv[0] (looked up in PATH) in dir with DISPLAY set to display
// (unset when empty). Returns a child with pid -1 if it can't be started.
Child StartChild(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& display);

// Reads what the child has written until done() holds, it ends, or timeout
// passes; returns done().
bool ReadUntil(Child& child, const std::function<bool()>& done, Millis timeout);

// Reads until the child ends or timeout passes; returns its waitpid status.
std::optional<int> WaitForExit(Child& child, Millis timeout);

// Sends SIGKILL if still running and reaps it.
void StopChild(Child& child);

void WriteInput(Child& child, const std::string& text);

// Runs a command to its end (killed after timeout); its standard output, or
// nothing when it failed to run or exited with a non-zero status.
std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::string& display, Millis timeout);

bool InPath(const std::string& program);

// Starts Xvfb on a display it finds free itself. Returns the display (":N"),
// or an empty string with the reason in whyNot.
std::string StartXvfb(Child& xvfb, std::string& whyNot);

// Ends an Xvfb that StartXvfb started.
void StopXvfb(Child& xvfb);

// The id of app's window titled "Lumacart" once it is shown, or "". A search
// can fail when it meets the window of an earlier run as that one goes away,
// so it is tried again for a while.
std::string LumacartWindow(const Child& app, const std::string& display);
