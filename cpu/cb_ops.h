// The routines the CB-prefixed rotate handlers share (cpu/cb.h has the
// handlers, cpu/opcode_grid.h their table): each rewrites one byte and F on
// the machine's globals.
#pragma once

#include <cstdint>

void rlc(uint8_t& byte);
void rrc(uint8_t& byte);
void rl(uint8_t& byte);
void rr(uint8_t& byte);
void sra(uint8_t& byte);
