/*
 * Runs other programs for the window tests: each is spawned with pipes on its three standard
 * streams, and its output is gathered into strings as it comes. The waiting functions share two
 * steps, one that polls and reads the pipes and one that collects the exit status without
 * blocking, and repeat them until a deadline. Short commands and the private X server are built on
 * these same functions. A child that was started has to be stopped in the end, which reaps it and
 * closes the descriptors still open.
 */
#include "tests/frontend/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Setting fd to -1 makes a second call harmless, so StopChild can follow a read that already
// closed the pipe.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One poll round over the child's output pipes; false when both are closed.
bool readSome(Child& child, int waitMs) {
  pollfd fds[2];
  int n = 0;
  if (child.out >= 0) fds[n++] = {child.out, POLLIN, 0};
  if (child.err >= 0) fds[n++] = {child.err, POLLIN, 0};
  if (n == 0) return false;
  // A timeout or an interrupted poll counts as a round without data, not as the end of the pipes.
  if (poll(fds, n, waitMs) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    // POLLHUP can come while bytes are still buffered, so it leads to a read too; the pipe is
    // closed only when read gives 0 or an error.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    const bool isOut = fds[i].fd == child.out;
    if (got > 0) {
      (isOut ? child.stdoutText : child.stderrText).append(buf, static_cast<size_t>(got));
    } else {
      closeFd(isOut ? child.out : child.err);
    }
  }
  return true;
}

// The status is stored because waitpid can give it only once; later calls answer from the stored
// value.
bool reap(Child& child, bool block) {
  if (child.status) return true;
  if (child.pid < 0) return false;
  int status = 0;
  if (waitpid(child.pid, &status, block ? 0 : WNOHANG) == child.pid) {
    child.status = status;
    return true;
  }
  return false;
}

}  // namespace

bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  // The last part has no colon after it, so end becomes the size and start passes it:
  // "/bin:/usr/bin" (13 characters) is cut at 0 and 5, then start is 14.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Child StartChild(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& display) {
  Child child;
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of other children, where a stray write end would
  // hold back end of file. The copies that adddup2 makes at 0, 1 and 2 stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return child;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  std::vector<std::string> env;
  std::string asanOptions;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
    // Held back from env so that the child gets one merged entry: "a=1" becomes
    // "a=1:detect_leaks=0" when a display is given.
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asanOptions = *e + 13;
    else env.emplace_back(*e);
  }
  if (!display.empty()) {
    env.push_back("DISPLAY=" + display);
    // After SDL_Quit has unloaded the GL driver, what the driver still holds
    // can't be named in a leak suppression; the core's own leaks are checked
    // by the headless runs and the fuzzers.
    asanOptions += asanOptions.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  }
  if (!asanOptions.empty()) env.push_back("ASAN_OPTIONS=" + asanOptions);
  std::vector<char*> envp, args;
  // The pointers lead into env's strings, so they are taken only once env is complete; a later
  // push_back could move them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (std::string& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  // The child starts with default signal dispositions whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies of these ends. If the parent kept the write ends, out and err
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return child;
  }
  child.pid = pid;
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

bool ReadUntil(Child& child, const std::function<bool()>& done, Millis timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= end) return false;
    // With both pipes closed readSome returns at once, so the sleep paces the wait for a process
    // that is still running.
    if (!readSome(child, 20)) {
      if (reap(child, false)) return done();
      usleep(10000);
    }
  }
  return true;
}

std::optional<int> WaitForExit(Child& child, Millis timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // Reading while waiting keeps the child from blocking on a full pipe and so never ending.
    readSome(child, 20);
    if (reap(child, false)) {
      // Output written just before the exit may still be in the pipes; it is read up to end of
      // file.
      while (readSome(child, 0) && (child.out >= 0 || child.err >= 0)) {
      }
      return child.status;
    }
  }
  return std::nullopt;
}

void StopChild(Child& child) {
  // The pid check matters: kill with -1 would signal every process the user may signal.
  if (child.pid > 0 && !reap(child, false)) {
    kill(child.pid, SIGKILL);
    reap(child, true);
  }
  closeFd(child.in);
  closeFd(child.out);
  closeFd(child.err);
}

// Loops because a pipe may take only part of the text, and gives up silently on an error. A closed
// pipe shows up as an error only if the caller ignores SIGPIPE.
void WriteInput(Child& child, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(child.in, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::string& display, Millis timeout) {
  Child child = StartChild(argv, "", display);
  if (child.pid < 0) return std::nullopt;
  // A command that reads its standard input sees end of file at once instead of waiting.
  closeFd(child.in);
  const std::optional<int> status = WaitForExit(child, timeout);
  StopChild(child);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return child.stdoutText;
}

std::string StartXvfb(Child& xvfb, std::string& whyNot) {
  if (!InPath("Xvfb")) {
    whyNot = "Xvfb is not installed (Debian package xvfb)";
    return "";
  }
  int fds[2];
  // Made without close-on-exec, unlike StartChild's pipes, since Xvfb must inherit the write end
  // under the number it is told.
  if (pipe(fds) != 0) {
    whyNot = "no pipe for Xvfb's display number";
    return "";
  }
  // Xvfb writes the number of the display it found free to -displayfd.
  xvfb = StartChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                     "-nolisten", "tcp"},
                    "", "");
  close(fds[1]);
  // Has no process, only the pipe's read end, so that ReadUntil can gather the display number.
  Child number;
  number.out = fds[0];
  ReadUntil(
      number, [&] { return number.stdoutText.find('\n') != std::string::npos; }, Millis(10000));
  close(fds[0]);
  const size_t end = number.stdoutText.find('\n');
  if (end == std::string::npos) {
    // The condition never holds, so this just collects up to 100 ms of error output for the
    // message.
    ReadUntil(
        xvfb, [] { return false; }, Millis(100));
    whyNot = "Xvfb did not start: " + xvfb.stderrText;
    StopChild(xvfb);
    return "";
  }
  std::string display = ":";
  display.append(number.stdoutText, 0, end);
  return display;
}

void StopXvfb(Child& xvfb) {
  if (xvfb.pid <= 0) return;
  // SIGTERM lets Xvfb remove its lock file and socket; StopChild kills it only if it outlasts the
  // five seconds.
  kill(xvfb.pid, SIGTERM);
  WaitForExit(xvfb, Millis(5000));
  StopChild(xvfb);
}

std::string LumacartWindow(const Child& app, const std::string& display) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(Millis(250));
    const std::optional<std::string> ids =
        RunCommand({"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                    std::to_string(app.pid), "--name", "^Lumacart$"},
                   display, Millis(15000));
    // The search prints one id per line, and the first is taken.
    if (ids && !ids->empty()) return ids->substr(0, ids->find('\n'));
  }
  return "";
}
