; The MBC2 check: address bit 8 choosing between the ROM bank and the RAM
; gate, 512 4-bit cells repeated over 0xA000-0xBFFF, and a boot count in a cell.
        .include "check.inc"


        .org    0x0300
        BEGIN
        ld      a, #0x0A
        ld      (0x0000), a     ; bit 8 clear: the RAM gate
        ld      a, (0xA010)
        and     #0x0F
        inc     a
        ld      (0xA010), a
        ld      (0xC000), a
        ld      a, #5
        ld      (0x2100), a     ; bit 8 set: the ROM bank
        ld      a, (0x4000)
        CHECK   5, 'a
        ld      a, #0x13
        ld      (0x0100), a
        ld      a, (0x4000)
        CHECK   3, 'b           ; 4 bits
        ld      a, #0x0C
        ld      (0xA1FF), a
        ld      a, (0xBFFF)     ; the last of the 15 repeats
        and     #0x0F
        CHECK   0x0C, 'c
        ld      a, #0xA7
        ld      (0xA005), a
        ld      a, (0xA005)
        and     #0x0F
        CHECK   7, 'd
        ld      a, #5
        ld      (0x2000), a     ; bit 8 clear: RAM off, the bank kept
        ld      a, (0xA005)
        CHECK   0xFF, 'e
        ld      a, (0x4000)
        CHECK   3, 'f
        ld      a, (0xC000)
        jp      finish
        .area   _BANK3
        .db     3
        .area   _BANK5
        .db     5
