; The bank-switching cartridge: an MBC1 cartridge of 16 banks of 16 KiB
; whose program, once a frame in V-blank, selects banks 1 to 15 three times
; over (45 switches a frame), sums 32 bytes of each and calls the routine at
; the start of each, while the LCD shows the background.
        .area   HOME (ABS)

        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      sp, #0xFFFE
        ld      a, #0x91        ; LCD on, tiles at 0x8000, background on
        ldh     (0x40), a
        ld      d, #0
frame:
1$:     ldh     a, (0x44)       ; wait for V-blank
        cp      #144
        jr      nz, 1$
        ld      c, #3
pass:
        ld      b, #1
bank:
        ld      a, b
        ld      (0x2000), a     ; select bank b at 0x4000-0x7FFF
        call    0x4000          ; its routine returns its number in a
        cp      b
        jr      z, 2$
        ld      hl, #0xC001     ; a wrong bank: counted in work RAM
        inc     (hl)
2$:     ld      hl, #0x4010
        ld      e, #32
3$:     ld      a, (hl+)
        add     a, d
        ld      d, a
        dec     e
        jr      nz, 3$
        inc     b
        ld      a, b
        cp      #16
        jr      nz, bank
        dec     c
        jr      nz, pass
        ld      a, d
        ld      (0xC000), a     ; the sum, where a debugger can see it
        ld      (0x9800), a     ; and the first background tile
4$:     ldh     a, (0x44)       ; wait for V-blank to end
        cp      #144
        jr      z, 4$
        jr      frame

; Each bank starts with a routine returning the bank's number, then 32 bytes
; of data that differ from bank to bank.
        .area   _BANK1
        ld      a, #1
        ret
        .ds     13
        .rept   32
        .db     10
        .endm
        .area   _BANK2
        ld      a, #2
        ret
        .ds     13
        .rept   32
        .db     17
        .endm
        .area   _BANK3
        ld      a, #3
        ret
        .ds     13
        .rept   32
        .db     24
        .endm
        .area   _BANK4
        ld      a, #4
        ret
        .ds     13
        .rept   32
        .db     31
        .endm
        .area   _BANK5
        ld      a, #5
        ret
        .ds     13
        .rept   32
        .db     38
        .endm
        .area   _BANK6
        ld      a, #6
        ret
        .ds     13
        .rept   32
        .db     45
        .endm
        .area   _BANK7
        ld      a, #7
        ret
        .ds     13
        .rept   32
        .db     52
        .endm
        .area   _BANK8
        ld      a, #8
        ret
        .ds     13
        .rept   32
        .db     59
        .endm
        .area   _BANK9
        ld      a, #9
        ret
        .ds     13
        .rept   32
        .db     66
        .endm
        .area   _BANK10
        ld      a, #10
        ret
        .ds     13
        .rept   32
        .db     73
        .endm
        .area   _BANK11
        ld      a, #11
        ret
        .ds     13
        .rept   32
        .db     80
        .endm
        .area   _BANK12
        ld      a, #12
        ret
        .ds     13
        .rept   32
        .db     87
        .endm
        .area   _BANK13
        ld      a, #13
        ret
        .ds     13
        .rept   32
        .db     94
        .endm
        .area   _BANK14
        ld      a, #14
        ret
        .ds     13
        .rept   32
        .db     101
        .endm
        .area   _BANK15
        ld      a, #15
        ret
        .ds     13
        .rept   32
        .db     108
        .endm
