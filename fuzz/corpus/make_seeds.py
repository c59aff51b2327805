#!/usr/bin/env python3
"""Writes the crafted seeds of fuzz/corpus/: tiny cartridges for the cartridge
target, argument lists for the options target, console input for the console
target. The files are kept in the repository; run this again only to change
them. Each cartridge's last 8 bytes are its button script (see cartridge.cpp).
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

# The script: 4 times a wait byte, then the joypad byte (0 = held).
SCRIPT = bytes([0x10, 0xFE, 0x08, 0xFF, 0x20, 0xEF, 0x04, 0x7F])


def cartridge(size, cart_type, program, at=0x150, entry=None, fill=0x00):
    image = bytearray([fill]) * size
    for bank in range(0, size, 0x4000):
        image[bank] = 0xB0 + bank // 0x4000  # a mark for the bank's number
    for vector in (0x40, 0x48, 0x50, 0x58, 0x60):
        image[vector] = 0xD9  # reti
    image[0x100:0x104] = entry if entry is not None else bytes([0x00, 0xC3, at & 0xFF, at >> 8])
    image[0x134:0x13A] = b"FUZZED"
    image[0x147] = cart_type
    image[at:at + len(program)] = program
    image[-8:] = SCRIPT
    return bytes(image)


def ldh(reg, value):  # ld a,value; ldh (reg),a
    return bytes([0x3E, value, 0xE0, reg])


def fill(start, stop):  # ld hl,start; loop: ld a,l; ld (hl+),a; ld a,h; cp stop>>8; jr nz,loop
    return bytes([0x21, start & 0xFF, start >> 8, 0x7D, 0x22, 0x7C, 0xFE, stop >> 8, 0x20, 0xF9])


# LCD with background, window and 8x16 sprites, every interrupt enabled, the
# timer at its fastest, the joypad lines switched each pass. The fills of
# tiles, map and sprites take about two of the target's three frames.
LCD = (ldh(0x40, 0x00) + fill(0x8000, 0x8800) + fill(0x9800, 0x9C00) + fill(0xC000, 0xC100) +
       ldh(0x46, 0xC0) + ldh(0x47, 0xE4) + ldh(0x48, 0xD2) + ldh(0x49, 0x1B) +
       ldh(0x4A, 0x20) + ldh(0x4B, 0x30) + ldh(0x45, 0x40) + ldh(0x41, 0x78) +
       ldh(0x07, 0x05) + ldh(0xFF, 0x1F) + ldh(0x40, 0xFF) +
       bytes([0xFB,              # ei
              0x76,              # loop: halt
              0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0xEA, 0x00, 0xC1,  # buttons into 0xC100
              0x3E, 0x20, 0xE0, 0x00, 0xF0, 0x00, 0xEA, 0x01, 0xC1,  # directions into 0xC101
              0xEA, 0x00, 0x20,  # ld (0x2000),a
              0x18, 0xE8]))      # jr loop

# Walks the bank registers through every value in both banking modes and
# reads both ends of each mapped bank.
BANKS = bytes([
    0x06, 0x00,        # ld b,0
    0x78,              # loop: ld a,b
    0xEA, 0x00, 0x20,  # ld (0x2000),a
    0x07, 0x07, 0x07,  # rlca x3: bits 5-6 of b into bits 0-1
    0xEA, 0x00, 0x40,  # ld (0x4000),a
    0xEA, 0x00, 0x60,  # ld (0x6000),a
    0xFA, 0x00, 0x40,  # ld a,(0x4000)
    0xFA, 0xFF, 0x7F,  # ld a,(0x7FFF)
    0x04,              # inc b
    0x18, 0xEA])       # jr loop

# The stack over ROM, the I/O page (a push through the DMA register) and the
# top of memory, then a jump to 0xFFFF, where pc wraps to 0x0000.
STACK = bytes([
    0x01, 0xFE, 0xE4,  # ld bc,0xE4FE
    0x31, 0x02, 0x00,  # ld sp,0x0002
    0xC5, 0xC5, 0xE1,  # push bc; push bc; pop hl
    0x31, 0x48, 0xFF,  # ld sp,0xFF48
    0xC5,              # push bc: 0xFE into DMA, 0xE4 into BGP
    0x31, 0x01, 0x00,  # ld sp,0x0001
    0xCD, 0x00, 0x02,  # call 0x0200
    0xC3, 0xFF, 0xFF])  # jp 0xFFFF
STACK_SUB = bytes([0xF5, 0xF1, 0xC9])  # push af; pop af; ret

# Every CB-prefixed opcode, then the register loads (HALT left out), the ALU
# operations, the accumulator and flag operations and the 16-bit arithmetic,
# straight through and round again.
EVERY_OP = (bytes([0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0, 0x01, 0x34, 0x12, 0x11, 0x78, 0x56,
                   0x3E, 0x9A]) +
            bytes(b for op in range(256) for b in (0xCB, op)) +
            bytes(op for op in range(0x40, 0xC0) if op != 0x76) +
            bytes([0x27, 0x2F, 0x37, 0x3F, 0x07, 0x0F, 0x17, 0x1F, 0x03, 0x13, 0x23, 0x0B,
                   0x1B, 0x2B, 0x09, 0x19, 0x29, 0x39, 0xE8, 0x05, 0xF8, 0xFB, 0xF9,
                   0xC3, 0x50, 0x01]))

# A short ROM-only image whose program runs off the end of the image into the
# unmapped rest of the bank and on through the whole address space.
RUN_OFF = bytes([0xC3, 0xF0, 0x5F])  # jp 0x5FF0


def write(folder, name, data):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    write("cartridge", "lcd_rom_only.gb", cartridge(0x8000, 0x00, LCD))
    write("cartridge", "every_op.gb", cartridge(0x8000, 0x00, EVERY_OP))
    write("cartridge", "mbc1_partial_bank.gb", cartridge(0x9000, 0x01, BANKS))
    write("cartridge", "mbc1_128k.gb", cartridge(0x20000, 0x03, BANKS, fill=0x76))
    write("cartridge", "unbanked_type.gb", cartridge(0x8000, 0x13, BANKS))
    write("cartridge", "stack_wrap.gb", cartridge(0x8000, 0x00, STACK))
    image = bytearray(cartridge(0x8000, 0x01, STACK))
    image[0x200:0x203] = STACK_SUB
    write("cartridge", "stack_wrap_mbc1.gb", bytes(image))
    write("cartridge", "short_rom_only.gb", cartridge(0x6000, 0x00, RUN_OFF))
    write("cartridge", "bank0_only.gb", cartridge(0x4000, 0x00, LCD))
    rng = random.Random(7)
    ops = bytes(rng.randrange(256) for _ in range(0x2000))
    write("cartridge", "random_ops.gb", cartridge(0x8000, 0x00, ops))
    write("cartridge", "refused_short.gb", bytes(100))

    for name, args in {
        "rom": ["-rom", "game.gb"],
        "rom_eq": ["--rom=game.gb", "-debug"],
        "debug_false": ["-debug=false", "--", "-rom", "x"],
        "debug_maybe": ["-debug=maybe"],
        "help": ["-help"],
        "undefined": ["-bogus", "-rom"],
        "syntax": ["---rom=x", "-=x"],
        "positional": ["game.gb", "-debug", "-"],
        "missing_value": ["-rom"],
    }.items():
        write("options", name, b"\0".join(a.encode() for a in args))

    for name, text in {
        "step": b"s\n",
        "counts": b"m\nh\ncontinue\n",
        "show_ly": b"show\nff44\n\n",
        "show_prefix": b"show\n0x10\n\n",
        "show_signed": b"show\n-1\n\nshow\n+FfFfF\n\n",
        "show_empty": b"show\n\n\n",
        "show_at_end": b"show",
        "not_commands": b"  S \r\nstep\n\tshow   junk\n",
        "binary": bytes([0x00, 0xFF, 0x0D, 0x0A, 0x1B, 0x5B, 0x48, 0x0A, 0x80]),
    }.items():
        write("console", name, text)


if __name__ == "__main__":
    main()
