// Hosts of the frame loop, one per case, compiled (not linked) by the
// HostContract tests: each that breaks the contract must fail to compile with
// its reason, and the one that keeps it must compile.
#include "machine/frame_loop.h"

#if defined(LUMACART_HOST_KEEPS_THE_CONTRACT)
struct Host : FrameHost {
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;
  void executed() {}
  void input() {}
  int64_t inputHorizon() const { return 0; }
};
#elif defined(LUMACART_HOST_HIDES_EXECUTED_UNSAID)
struct Host : FrameHost {
  void executed() {}
};
#elif defined(LUMACART_HOST_SAYS_WITHOUT_EXECUTED)
struct Host : FrameHost {
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;
  void excuted() {}
};
#elif defined(LUMACART_HOST_INPUT_WITHOUT_HORIZON)
struct Host : FrameHost {
  void input() {}
};
#endif

void runOneFrame() {
  Host host;
  RunFrame(host);
}
