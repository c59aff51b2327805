#include "cpu/cpu.h"

#include "cpu/alu.h"
#include "cpu/alu16.h"
#include "cpu/cb.h"
#include "cpu/control.h"
#include "cpu/interrupts.h"
#include "cpu/loads.h"
#include "cpu/opcode_grid.h"
#include "memory/memory.h"

int64_t debugcount = 0;
bool ime = false;
bool halted = false;

constexpr std::array<operations, 256> ops = {LUMACART_OPCODES(LUMACART_TABLE_ENTRY)};

int64_t GlobalCpu::cb(uint8_t second) { return cb_op[second](second); }

void Reset() {
  CicleCounter = 0;
  cicles_op = 0;
  ime = true;
  halted = false;
  regs = registers{0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xFFFE, 0x0100};
  // The I/O state the boot program leaves behind, written as a program would
  // (NR52 first: the other sound registers take writes only while it is on).
  static constexpr struct {
    uint16_t address;
    uint8_t value;
  } kPowerOn[] = {
      {0xFF04, 0xAB}, {0xFF05, 0x00}, {0xFF06, 0x00}, {0xFF07, 0x00}, {0xFF26, 0xF1},
      {0xFF10, 0x80},
      {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
      {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF},
      {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77},
      {0xFF25, 0xF3}, {0xFF40, 0x91}, {0xFF42, 0x00}, {0xFF43, 0x00},
      {0xFF45, 0x00}, {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF}, {0xFF4A, 0x00},
      {0xFF4B, 0x00}, {0xFFFF, 0x00},
  };
  for (const auto& w : kPowerOn) writeByte(w.address, w.value);
}

void stepTima() {
  ciclesThisUpdate = 0;
  uint8_t& tima = ram[0xFF05];
  if (tima == 0xFF) {
    tima = ram[0xFF06];  // TIMA overflows into TMA's value and requests the timer interrupt
    InterruptFlag |= INT_TIMER;
  } else {
    ++tima;
  }
}
