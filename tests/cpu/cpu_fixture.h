// A machine cleared before every case, with a program area in work RAM and a
// stack below it, and small helpers to place code and run it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

inline std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

class CpuTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kCode = 0xC000;
  static constexpr uint16_t kStack = 0xD000;

  void SetUp() override { Fresh(); }

  static void Fresh() {
    ClearMachine();
    regs.sp = kStack;
    regs.pc = kCode;
  }

  static void Poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) ram[address++] = b;
  }
  static void Poke(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) ram[address++] = b;
  }

  // Places the program at kCode, points pc at it and runs one Execute step;
  // returns the cycles that step booked.
  static int64_t Run(std::initializer_list<uint8_t> program) {
    Poke(kCode, program);
    regs.pc = kCode;
    Execute();
    return cicles_op;
  }

  static uint16_t Word(uint16_t address) {
    return static_cast<uint16_t>(ram[static_cast<uint16_t>(address + 1)] << 8 | ram[address]);
  }
};

// Operand order of the opcode's three-bit field: B, C, D, E, H, L, (HL), A.
inline uint8_t* RegisterByIndex(unsigned index) {
  switch (index) {
    case 0: return &regs.b;
    case 1: return &regs.c;
    case 2: return &regs.d;
    case 3: return &regs.e;
    case 4: return &regs.h;
    case 5: return &regs.l;
    case 7: return &regs.a;
    default: return nullptr;
  }
}
