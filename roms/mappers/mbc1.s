; The MBC1 check (512 KiB ROM, 32 KiB RAM): the 5-bit ROM bank with 0 read
; as 1, RAM banks in mode 1 only, the RAM gate, and a boot count in RAM bank 2.
        .include "check.inc"


        .org    0x0300
        BEGIN
        ld      a, #0x0A
        ld      (0x0000), a
        ld      a, #1
        ld      (0x6000), a     ; mode 1: the 2-bit register banks RAM
        ld      a, #2
        ld      (0x4000), a
        ld      a, (0xA100)
        inc     a
        ld      (0xA100), a
        ld      (0xC000), a
        ld      a, #0x15
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   0x15, 'a
        xor     a
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   1, 'b           ; 0 reads as 1
        ld      a, #0xE3
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   3, 'c           ; 5 bits kept
        ld      c, #0
1$:     ld      a, c
        ld      (0x4000), a
        ld      (0xA000), a
        inc     c
        ld      a, c
        cp      #4
        jr      nz, 1$
        ld      c, #0
2$:     ld      a, c
        ld      (0x4000), a
        ld      a, (0xA000)
        ld      e, #'d
        cp      c
        call    nz, fail
        inc     c
        ld      a, c
        cp      #4
        jr      nz, 2$
        xor     a
        ld      (0x6000), a     ; mode 0: RAM bank 0 whatever the register holds
        ld      a, (0xA000)
        CHECK   0, 'e
        xor     a
        ld      (0x0000), a
        ld      a, (0xA000)
        CHECK   0xFF, 'f
        ld      a, (0xC000)
        jp      finish
        .area   _BANK1
        .db     1
        .area   _BANK3
        .db     3
        .area   _BANK21
        .db     21
