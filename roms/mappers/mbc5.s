; The MBC5 check: 8 bits of ROM bank with bank 0 selectable, 16 RAM banks,
; the RAM gate, and a boot count in RAM bank 3 that a battery keeps.
        .include "check.inc"


        .org    0x0300
        BEGIN
        COUNT_BOOT
        ld      a, #0x21
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   0x21, 'a
        ld      a, #0x3F
        ld      (0x2FFF), a     ; 0x2000-0x2FFF: the low 8 bits
        ld      a, (0x4000)
        CHECK   0x3F, 'b
        xor     a
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   0xB0, 'c        ; bank 0 is bank 0
        ld      a, #5
        ld      (0x2000), a
        xor     a
        ld      (0x3000), a     ; bit 8 clear
        ld      a, (0x4000)
        CHECK   5, 'd
        ld      c, #0
1$:     ld      a, c
        ld      (0x4000), a
        ld      (0xA000), a
        inc     c
        ld      a, c
        cp      #16
        jr      nz, 1$
        ld      c, #0
2$:     ld      a, c
        ld      (0x4000), a
        ld      a, (0xA000)
        ld      e, #'e
        cp      c
        call    nz, fail
        inc     c
        ld      a, c
        cp      #16
        jr      nz, 2$
        xor     a
        ld      (0x0000), a     ; RAM off: reads 0xFF, writes go nowhere
        ld      a, (0xA000)
        CHECK   0xFF, 'f
        ld      a, #0x55
        ld      (0xA000), a
        ld      a, #0x1A        ; 0xA in the low bits turns it on
        ld      (0x0000), a
        ld      a, (0xA000)
        CHECK   15, 'g
        ld      a, (0xC000)
        jp      finish
        .area   _BANK5
        .db     5
        .area   _BANK33
        .db     33
        .area   _BANK63
        .db     63
