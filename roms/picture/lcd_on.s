; LY and STAT's mode read 0 while the LCD is off. The LCD's first line after
; it is switched on starts 4 dots in, with no OAM scan (mode 0 and OAM open
; where mode 2 would be), mode 3 from dot 80 to 252 as on any line without
; sprites, and line 1 four dots early, with its OAM scan. Each case switches
; the LCD off in V-blank, on again, and reads a register or memory a counted
; number of M-cycles later: the dot of line 0 it reads at is 4 + 4k, k being
; the M-cycles from the one of the write to the one of the read.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "../timing/report.inc"
        .include "raster.inc"

        ; m M-cycles (5 at the least).
        .macro  DELAY m, ?loop
        ld      b, #(m - 1) / 4
loop:   dec     b
        jr      nz, loop
        .rept   (m - 1) % 4
        nop
        .endm
        .endm

        ; Switches the LCD on and reads I/O register 0xFF00 + reg at dot
        ; `dot` (36 or more) of line 0: ldh's write is its third M-cycle,
        ; the read the third of the next ldh, after dot / 4 - 4 M-cycles.
        .macro  IO_AT dot, reg, mask, value, code
        call    lcd_off
        ld      a, #0x91
        ldh     (0x40), a
        DELAY   (dot-16)/4
        ldh     a, (reg)
        and     #mask
        CHECK   value, code
        .endm

        ; The same for memory at address: the read is the fourth M-cycle of ld.
        .macro  MEMORY_AT dot, address, value, code
        call    lcd_off
        ld      a, #0x91
        ldh     (0x40), a
        DELAY   (dot-20)/4
        ld      a, (address)
        CHECK   value, code
        .endm

        BEGIN
        call    lcd_off
        ldh     a, (0x44)
        CHECK   0, 'l'                      ; LY while the LCD is off
        ldh     a, (0x41)
        and     #3
        CHECK   0, 'm'                      ; and STAT's mode
        ld      a, #0x5A
        ld      (0xFE00), a
        ld      (0x8000), a
        ; the first read 16 dots in, with no delay between
        ld      a, #0x91
        ldh     (0x40), a
        ldh     a, (0x41)
        and     #3
        CHECK   0, 'a'
        IO_AT   76, 0x41, 3, 0, 'b'         ; no OAM scan
        IO_AT   80, 0x41, 3, 3, 'c'         ; mode 3 from dot 80
        IO_AT   248, 0x41, 3, 3, 'd'
        IO_AT   252, 0x41, 3, 0, 'e'        ; 172 dots of it
        IO_AT   452, 0x44, 0xFF, 0, 'f'
        IO_AT   456, 0x44, 0xFF, 1, 'g'     ; line 1, 452 dots after the write
        IO_AT   460, 0x41, 3, 2, 'h'        ; line 1's OAM scan
        MEMORY_AT 40, 0xFE00, 0x5A, 'i'     ; OAM open on line 0
        MEMORY_AT 100, 0x8000, 0xFF, 'j'    ; VRAM closed in its mode 3
        MEMORY_AT 500, 0xFE00, 0xFF, 'k'    ; OAM closed in line 1's scan
        jp      finish
