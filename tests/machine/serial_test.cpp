// The serial port's instant partner: only a transfer started on the internal
// clock ends, and ending it leaves SB and the interrupt flags alone.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/serial.h"
#include "memory/memory.h"

namespace {

TEST(SerialPartner, EndsOnlyATransferStartedOnTheInternalClock) {
  const struct {
    uint8_t sc;
    int sent;
    uint8_t scAfter;
  } kCases[] = {
      {0x81, 0x5A, 0x00},  // start, internal clock: taken
      {0x80, -1, 0x80},    // start, external clock: waits for a partner's clock
      {0x01, -1, 0x01},    // internal clock, not started
      {0x00, -1, 0x00},
      {0x83, -1, 0x83},    // any other bit set: not the cartridge's plain send
  };
  for (const auto& c : kCases) {
    ClearMachine();
    ram[0xFF01] = 0x5A;
    ram[0xFF02] = c.sc;
    ram[0xFF0F] = 0xE0;
    EXPECT_EQ(EndSerialTransfer(), c.sent) << "SC " << int{c.sc};
    EXPECT_EQ(ram[0xFF02], c.scAfter) << "SC " << int{c.sc};
    EXPECT_EQ(ram[0xFF01], 0x5A);
    EXPECT_EQ(ram[0xFF0F], 0xE0);
    EXPECT_EQ(EndSerialTransfer(), -1);  // a transfer gives its byte once
  }
  ClearMachine();
}

}  // namespace
