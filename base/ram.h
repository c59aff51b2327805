// The address space as plain cells: ram holds all 64 KiB of it, and the I/O
// registers that the timer, the interrupts and the LCD watch have fixed
// references by name. Code that reaches a cell this way gets none of the
// bus's effects (memory/memory.h has the bus).
#pragma once

#include <cstdint>

extern uint8_t ram[0x10000];  // the whole address space, zero at start

inline constexpr uint8_t& LcdControl = ram[0xFF40];       // LCDC: the LCD's switches
inline constexpr uint8_t& LcdStatus = ram[0xFF41];        // STAT: mode, LY=LYC, interrupt selects
inline constexpr uint8_t& ScY = ram[0xFF42];              // SCY: background scroll, rows
inline constexpr uint8_t& ScX = ram[0xFF43];              // SCX: background scroll, columns
inline constexpr uint8_t& Ly = ram[0xFF44];               // LY: the line the LCD is on
inline constexpr uint8_t& LyC = ram[0xFF45];              // LYC: the line LY is compared with
inline constexpr uint8_t& Bgp = ram[0xFF47];              // BGP: the background's palette
inline constexpr uint8_t& Wy = ram[0xFF4A];               // WY: the window's top line
inline constexpr uint8_t& Wx = ram[0xFF4B];               // WX: the window's left edge plus 7
inline constexpr uint8_t& InterruptFlag = ram[0xFF0F];    // IF: the interrupts requested
inline constexpr uint8_t& InterruptEnable = ram[0xFFFF];  // IE: the interrupts enabled

// The interrupts' bits, the same in IF and IE; a lower bit has the higher priority.
inline constexpr uint8_t INT_VBLANK = 0x01;
inline constexpr uint8_t INT_STAT = 0x02;
inline constexpr uint8_t INT_TIMER = 0x04;
inline constexpr uint8_t INT_SERIAL = 0x08;
inline constexpr uint8_t INT_JOYPAD = 0x10;
