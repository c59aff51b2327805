// A thread of the process's own work that takes none of its signals.
#pragma once

#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

// Starts body on thread with every signal blocked, so that the handlers a
// host sets run on the host's own threads; false, and no thread, where none
// can be made.
template <class Body>
bool StartSignalFreeThread(std::thread& thread, Body&& body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread.joinable();
}
