; The MBC3 check: the 7-bit ROM bank, four RAM banks and a boot count in bank
; 3, and the clock: set halted to day 511 23:59:59, let run, latched; the day
; counter's carry; a latch that holds; a halt that stops it.
        .include "check.inc"


        .org    0x0300
        BEGIN
        COUNT_BOOT
        ld      a, #0x21
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   0x21, 'a        ; bank 0x21 needs bit 5, the MBC1's upper register's
        ld      a, #0xBF
        ld      (0x2000), a
        ld      a, (0x4000)
        CHECK   0x3F, 'b        ; 7 bits
        ld      c, #0
1$:     ld      a, c
        ld      (0x4000), a
        ld      a, c
        add     a, #0x40
        ld      (0xA000), a
        inc     c
        ld      a, c
        cp      #4
        jr      nz, 1$
        ld      a, #1
        ld      (0x4000), a
        ld      a, (0xA000)
        CHECK   0x41, 'c
        ld      a, #0x0C
        ld      (0x4000), a
        ld      a, #0x40
        ld      (0xA000), a     ; halted while it is set
        ld      hl, #clockSet
        ld      c, #0x08
2$:     ld      a, c
        ld      (0x4000), a
        ld      a, (hl+)
        ld      (0xA000), a
        inc     c
        ld      a, c
        cp      #0x0D
        jr      nz, 2$
        ld      a, #0x0C
        ld      (0x4000), a
        ld      a, #0x01
        ld      (0xA000), a     ; running, day bit 8 set
        ld      b, #75          ; 1.26 seconds
        call    waitFrames
        call    latch
        ld      hl, #clockWant
        ld      c, #0x08
3$:     ld      a, c
        ld      (0x4000), a
        ld      a, (0xA000)
        ld      e, c
        cp      (hl)
        call    nz, fail
        inc     hl
        inc     c
        ld      a, c
        cp      #0x0D
        jr      nz, 3$
        ld      a, #0x08
        ld      (0x4000), a
        ld      b, #75
        call    waitFrames
        ld      a, (0xA000)
        CHECK   0, 's           ; the latched seconds hold
        call    latch
        ld      a, (0xA000)
        CHECK   1, 't
        ld      a, #0x0C
        ld      (0x4000), a
        ld      a, #0xC0
        ld      (0xA000), a     ; halted
        ld      b, #150
        call    waitFrames
        call    latch
        ld      a, #0x08
        ld      (0x4000), a
        ld      a, (0xA000)
        CHECK   1, 'u
        ld      a, (0xC000)
        jp      finish

latch:
        xor     a
        ld      (0x6000), a
        inc     a
        ld      (0x6000), a
        ret

clockSet: .db 59, 59, 23, 0xFF, 0x41
clockWant: .db 0, 0, 0, 0, 0x80
        .area   _BANK33
        .db     33
        .area   _BANK63
        .db     63
