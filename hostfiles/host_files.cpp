/*
 * Reads files whole under a size limit, and replaces files by writing a temporary one and renaming
 * it into place. A replacement goes through BeginReplacement, writes to r.fd, a close by the
 * caller and FinishReplacement, with AbandonReplacement as the way out on failure; ReplaceFile
 * runs that whole sequence. The table of temporaries is shared with a signal handler, so these
 * functions block the stop signals before they change an entry. ReadWholeFile and ReplaceFile
 * report failure as a message, the steps in between as an errno value.
 */
#include "hostfiles/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr int kMaxTemporaries = 16;

// The temporary files the stop signals' handler removes.
struct Temporary {
  // Fixed storage, so the handler can use the name without allocating or touching a std::string.
  char path[PATH_MAX + 16] = {};
  volatile sig_atomic_t live = 0;
};
Temporary temporaries[kMaxTemporaries];
bool handlersInstalled = false;

// Runs in signal context: only unlink and raise are called, both allowed there.
void removeTemporaries(int signal) {
  for (Temporary& t : temporaries)
    if (t.live) unlink(t.path);
  raise(signal);  // the handler was reset: the default action follows on return
}

void installHandlers() {
  if (handlersInstalled) return;
  // Set before the loop, so the signals' actions are looked at once; one that is not at its
  // default then never gets this handler.
  handlersInstalled = true;
  for (int signal : kStopSignals) {
    struct sigaction old {};
    // A signal the process ignores or handles itself (Python's SIGINT) is left to it.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporaries;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // Blocks the other stop signals while the handler runs, so a second one cannot end the process
    // halfway through the removals.
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Holds the stop signals off while a temporary file is made, renamed or
// removed, so the handler never unlinks a name that has just been put in place.
struct SignalsHeld {
  // The caller's mask, put back at the end. Holders may nest: when BeginReplacement calls
  // AbandonReplacement, the inner one saves a mask that already blocks the signals, so they stay
  // blocked until the outer one ends.
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names, through any links; a link to nothing yet names its target.
std::string resolved(const std::string& path) {
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  std::string at = path;
  // realpath fails when the last target is missing, so the links are followed by hand; the bound
  // ends a circle of links.
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
    // Not a link, or nothing there: at is the final name.
    if (n < 0) break;
    link[n] = '\0';
    // A relative target counts from the link's own folder: "saves/a.sav" pointing to "../b.sav"
    // gives "saves/../b.sav".
    at = link[0] == '/' ? std::string(link) : FolderOf(at) + "/" + link;
  }
  return at;
}

const char* kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads errno, so it must be called before a close or other call that may change it.
std::string SystemError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

bool PathIsMissing(const std::string& path) {
  struct stat st;
  // Other failures, such as a folder that may not be searched, give false.
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                          const ReadRules& rules) {
  bytes.clear();
  const std::string interrupted = "read " + path + ": interrupted";
  const auto tooLarge = [&](const std::string& size) {
    return path + ": " + rules.what + " of " + size + " bytes " + rules.tooLarge;
  };
  const auto notRegular = [&](const struct stat& st) {
    return path + ": " + kindOf(st) + ", not " + rules.what;
  };
  struct stat st;
  int flags = O_RDONLY | O_CLOEXEC;
  if (rules.regularOnly) {
    if (stat(path.c_str(), &st) != 0) return SystemError("open", path);
    if (!S_ISREG(st.st_mode)) return notRegular(st);
    flags |= O_NONBLOCK;  // a FIFO put there since the look does not hold the open
  }
  int fd;
  // stop is asked only after a signal has interrupted the call.
  while ((fd = open(path.c_str(), flags)) < 0 && errno == EINTR)
    if (rules.stop != nullptr && rules.stop()) return interrupted;
  if (fd < 0) return SystemError("open", path);
  if (fstat(fd, &st) != 0) {
    std::string error = SystemError("stat", path);
    close(fd);
    return error;
  }
  // Checked again on the open descriptor, since the path may have come to name something else
  // after the stat.
  if (rules.regularOnly && !S_ISREG(st.st_mode)) {
    close(fd);
    return notRegular(st);
  }
  if (S_ISREG(st.st_mode)) {
    // A size equal to the limit passes: with a limit of 100, 100 bytes are read and 101 refused.
    if (static_cast<uintmax_t>(st.st_size) > rules.limit) {
      close(fd);
      return tooLarge(std::to_string(st.st_size));
    }
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  // Read to the end rather than trusting the size: pipes and devices have none.
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        if (rules.stop == nullptr || !rules.stop()) continue;
        close(fd);
        bytes.clear();
        return interrupted;
      }
      std::string error = SystemError("read", path);
      close(fd);
      bytes.clear();
      return error;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    // Catches streams, and a regular file that grew after fstat; bytes overshoots the limit by at
    // most one buffer before it is refused.
    if (bytes.size() > rules.limit) {
      close(fd);
      bytes.clear();
      return tooLarge("more than " + std::to_string(rules.limit));
    }
  }
  close(fd);
  return "";
}

int BeginReplacement(const std::string& path, Replacement& r, bool& notRegular) {
  notRegular = false;
  // Overwrites r without closing anything, so an earlier replacement in r must be finished or
  // abandoned first.
  r = Replacement{};
  r.target = path;
  mode_t mode;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      notRegular = true;
      return 0;
    }
    // rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (access(path.c_str(), W_OK) != 0) return errno;
    mode = st.st_mode & 07777;
  } else {
    if (errno != ENOENT) return errno;
    // umask can be read only by setting it, hence the second call to put it back. A mask of 022
    // gives a new file 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A link keeps pointing where it did; the file it names is replaced.
  r.target = resolved(path);
  // In the target's own folder, as rename cannot cross file systems: "saves/a.sav" gives
  // "saves/.a.sav.XXXXXX", whose X's mkostemp fills in.
  const std::string temp = FolderOf(r.target) + "/." + nameOf(r.target) + ".XXXXXX";
  if (temp.size() >= sizeof temporaries[0].path) return ENAMETOOLONG;
  installHandlers();
  SignalsHeld held;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporaries[i].live) continue;
    Temporary& t = temporaries[i];
    std::memcpy(t.path, temp.c_str(), temp.size() + 1);
    const int fd = mkostemp(t.path, O_CLOEXEC);
    if (fd < 0) return errno;
    t.live = 1;
    r.slot = i;
    r.fd = fd;
    // mkostemp creates the file with mode 0600; fchmod sets the wanted mode without applying the
    // umask.
    if (fchmod(fd, mode) != 0) {
      const int error = errno;
      AbandonReplacement(r);
      return error;
    }
    return 0;
  }
  // Every slot is taken by a replacement still under way.
  return EMFILE;
}

int FinishReplacement(Replacement& r, bool sync) {
  if (r.slot < 0) return EBADF;
  int error = 0;
  {
    SignalsHeld held;
    if (rename(temporaries[r.slot].path, r.target.c_str()) == 0)
      temporaries[r.slot].live = 0, r.slot = -1;
    else
      error = errno;
  }
  // The caller has closed this number and it may already belong to another file, so
  // AbandonReplacement must not close it.
  r.fd = -1;
  if (error != 0) {
    AbandonReplacement(r);
    return error;
  }
  // The new name is part of the folder's data, which flushing the file alone need not write out.
  if (sync) {
    if (const int dir = open(FolderOf(r.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return 0;
}

void AbandonReplacement(Replacement& r) {
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  // Nothing is listed after a finish or an earlier abandon, so a repeated call does nothing.
  if (r.slot < 0) return;
  SignalsHeld held;
  if (temporaries[r.slot].live) unlink(temporaries[r.slot].path);
  temporaries[r.slot].live = 0;
  r.slot = -1;
}

std::string ReplaceFile(const std::string& path, const uint8_t* bytes, size_t size, bool sync) {
  const auto failed = [&](int error) {
    return "cannot write " + path + ": " + std::strerror(error);
  };
  Replacement r;
  bool notRegular = false;
  if (const int error = BeginReplacement(path, r, notRegular); error != 0) return failed(error);
  if (notRegular) return "cannot write " + path + ": not a regular file";
  // One write may take only part: of 100000 bytes it may take 65536, leaving 34464 for the next.
  // With size 0 the loop is skipped and the file becomes empty.
  while (size > 0) {
    const ssize_t n = write(r.fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin.
      const int error = n < 0 ? errno : EIO;
      AbandonReplacement(r);
      return failed(error);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  if ((sync && fsync(r.fd) != 0) || close(r.fd) != 0) {
    const int error = errno;
    r.fd = -1;
    AbandonReplacement(r);
    return failed(error);
  }
  r.fd = -1;
  if (const int error = FinishReplacement(r, sync); error != 0) return failed(error);
  return "";
}
