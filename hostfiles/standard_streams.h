// The standard descriptors of a program started with some of them closed
// (`prog >&-`, `prog <&-`). The next file the process opens would take the
// lowest free number, so the window system's socket could become standard
// output and the header line would go into the X stream, or become standard
// input and the debug console would read from it. Each of 0, 1 and 2 that is
// closed at start is opened on /dev/null before anything else, in the mode
// opposite to its use: the number is taken, and the stream still behaves as
// a closed one would (a read of standard input ends at once, a write to
// standard output or error fails, so the runner can report it).
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline void OpenClosedStandardStreams() {
  // 0 to fd - 1 are open by then, so open gives the lowest free number, fd.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
}
