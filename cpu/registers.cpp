/*
 * Defines the machine's one register file and renders it as text, flag bits decoded first, then
 * the values in unpadded hex.
 */
#include "cpu/registers.h"

#include <cstdio>

#include "cpu/flags.h"

registers regs;

std::string registers::String() const {
  auto tf = [this](uint8_t mask) { return (f & mask) ? "true" : "false"; };
  // Large enough: the longest dump takes 142 characters.
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Flags:\nZERO: %s\nSUBTRACT: %s\nHALFCARRY: %s\nCARRY: %s\nRegistos:\n"
                "a: %X\nf: %X\nb: %X\nc: %X\nd: %X\ne: %X\nh: %X\nl: %X\n\nsp: %X\npc: %X\n",
                tf(FLAG_Z), tf(FLAG_N), tf(FLAG_H), tf(FLAG_C), a, f, b, c, d, e, h, l, sp, pc);
  return buf;
}
