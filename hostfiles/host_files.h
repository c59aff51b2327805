// The files that the hosts read and write: cartridge images, battery saves
// and the headless runner's outputs. Plain POSIX file handling with no
// machine in it; every host and the core's image loader use these.
//
// ReadWholeFile reads a file to its end, up to a limit; a regular file
// larger than the limit is refused unread with its real size. Pipes and
// devices are read to their end unless the rules ask for a regular file, in
// which case they are refused before they are opened (an open of a FIFO
// would wait for a writer).
//
// A replacement puts a whole new file in place of a path: the bytes go to a
// temporary file beside the file the path names (a symbolic link is
// followed, and stays a link), which takes the old file's mode (a new file
// the umask's), is flushed to the disk when asked, and is renamed over it.
// A temporary file is listed for the stop signals (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGPIPE): a process that one of them ends removes every
// temporary file still there, so a stop leaves each path as it was and no
// temporary behind. The handlers are installed with the first replacement,
// on the signals whose action is still the default one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReadRules {
  size_t limit = 0;                       // a file larger than this is refused
  const char* what = "file";              // names the file in messages ("image")
  const char* tooLarge = "is too large";  // ends the message for a file past the limit
  bool regularOnly = false;               // refuse a pipe, socket or device, unopened
  // An open or read that a signal interrupts is tried again, unless stop
  // is given and returns true: the read then ends with "read PATH: interrupted".
  bool (*stop)() = nullptr;
};

// Reads path whole into bytes. Empty, or why not: "open PATH: reason",
// "read PATH: reason", "PATH: WHAT of N bytes TOOLARGE" (N the real size, or
// "more than LIMIT" for a stream), "PATH: a pipe, not WHAT" (a folder, a
// socket, a device).
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                          const ReadRules& rules);

// Whether path names nothing yet (a missing file, or a link to one).
bool PathIsMissing(const std::string& path);

// A replacement under way; move-only by being a plain slot number.
struct Replacement {
  int slot = -1;       // its entry in the stop signals' list, -1 when none
  int fd = -1;         // the temporary file, open for writing
  std::string target;  // what the temporary file is renamed to
};

// Makes the temporary file for path. Returns 0 or the errno of what failed;
// notRegular is set (and nothing made) when path exists and is not a
// regular file.
int BeginReplacement(const std::string& path, Replacement& r, bool& notRegular);

// Renames the temporary file, already closed by the caller, over the
// target, and with sync flushes the folder; 0 or the errno.
int FinishReplacement(Replacement& r, bool sync);

// Closes and removes the temporary file, if any is left.
void AbandonReplacement(Replacement& r);

// The whole replacement of path by bytes, flushed to the disk first when
// sync: empty, or "cannot write PATH: reason" (path then as it was).
std::string ReplaceFile(const std::string& path, const uint8_t* bytes, size_t size, bool sync);

// The folder a path's file lies in: "." for a bare name.
std::string FolderOf(const std::string& path);

// "OP PATH: the system's reason for errno".
std::string SystemError(const char* op, const std::string& path);
