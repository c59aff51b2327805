; The lock-step cartridge: an MBC1 cartridge of four banks whose program keeps
; touching what the frame loop's shortcuts rely on. From the H-blank and LYC
; interrupts it changes LCDC bits 0-6 every four lines, writes the palettes,
; the scroll and the window's position on every line, and the next LYC on
; each LYC line. Its main loop writes video memory and OAM in whatever mode the
; LCD is in, with plain stores, LD (nn),SP and PUSH; it selects a bank on
; every pass and runs sprite DMA from it at once, from work RAM or from echo
; RAM; it turns the LCD off and on again every 256 passes; and it halts with
; the timer stepping every 16 cycles on every other pass. On the full
; hardware it reads wave RAM while the wave channel plays.
        .area   HOME (ABS)

        .org    0x0040          ; V-blank: counts frames
        jp      vblank
        .org    0x0048          ; LCD status: H-blank and LYC
        jp      stat
        .org    0x0050          ; timer: moves TMA
        jp      timer
        .org    0x0058
        reti
        .org    0x0060
        reti

        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      sp, #0xDFF0
        ld      hl, #0xC000     ; a sprite table in work RAM
        ld      b, #160
1$:     ld      a, l
        xor     #0x3C
        ld      (hl+), a
        dec     b
        jr      nz, 1$
        ld      hl, #0xE000     ; and another in echo RAM, which keeps its own bytes
        ld      b, #160
2$:     ld      a, l
        add     a, #0x21
        ld      (hl+), a
        dec     b
        jr      nz, 2$
        ld      hl, #0x8000     ; tiles and both maps: a pattern every choice shows
3$:     ld      a, l
        xor     h
        ld      (hl+), a
        ld      a, h
        cp      #0xA0
        jr      nz, 3$
        xor     a
        ld      (0xC400), a     ; the frame count
        ld      a, #0xF0
        ldh     (0x06), a       ; TMA
        ld      a, #0x05
        ldh     (0x07), a       ; TAC: on, a step every 16 cycles
        ld      a, #0x48
        ldh     (0x41), a       ; STAT: interrupts on H-blank and on LY = LYC
        ld      a, #5
        ldh     (0x45), a       ; LYC
        ld      a, #0x07
        ldh     (0xFF), a       ; IE: V-blank, LCD status, timer
        ld      a, #0x80        ; the wave channel playing (full hardware), a read
        ldh     (0x1A), a       ; of wave RAM every 62 cycles
        ld      a, #0xE1
        ldh     (0x1D), a
        ld      a, #0x87
        ldh     (0x1E), a
        xor     a
        ldh     (0x0F), a
        ld      a, #0x93
        ldh     (0x40), a
        ld      d, #0           ; the pass
        ei

main:
        inc     d
        ld      hl, #0x8800     ; plain stores: tile data, both maps, OAM
        ld      a, d
        ld      b, #16
4$:     ld      (hl+), a
        inc     a
        dec     b
        jr      nz, 4$
        ld      a, d
        ld      (0x9800), a
        ld      (0x9C21), a
        ld      (0xFE00), a
        ld      hl, #0xFE05
        ld      (hl), d
        ld      (0x8020), sp    ; LD (nn),SP: tile data, map, OAM
        ld      (0x9A00), sp
        ld      (0xFE08), sp
        ld      (0xC200), sp    ; PUSH with the stack in a map, then in OAM
        ld      sp, #0x9C80
        ld      b, d
        ld      c, #0x55
        push    bc
        push    de
        push    hl
        ld      sp, #0xFE40
        push    bc
        push    af
        push    de
        ld      hl, #0xC200
        ld      a, (hl+)
        ld      h, (hl)
        ld      l, a
        ld      sp, hl

        ld      a, d            ; select bank 1, 1, 2, 3 (0 selects 1)
        and     #0x03
        ld      (0x2000), a
        ld      a, d            ; DMA by the pass: the bank just selected, twice
        rrca                    ; in four, then work RAM, then echo RAM
        rrca
        and     #0x03
        cp      #2
        ld      a, #0x40
        jr      c, 5$
        ld      a, #0xC0
        jr      z, 5$
        ld      a, #0xE0
5$:     ldh     (0x46), a
        ld      a, (0x4000)
        ld      (0xC300), a

        ld      a, d            ; every 256 passes: the LCD off, written, on
        or      a
        jr      nz, 6$
        ldh     a, (0x40)
        res     7, a
        ldh     (0x40), a
        ld      (0x8100), a
        ld      (0xFE20), a
        set     7, a
        ldh     (0x40), a

6$:     ldh     a, (0x35)       ; wave RAM as the CPU sees it while the channel
        ld      (0xC401), a     ; plays: 0xFF, or on the cycle the channel reads
        ldh     a, (0x3A)       ; a byte, that byte
        ld      (0xC402), a
        ld      a, d            ; the timer at 16 or 1024 cycles a step, then halts
        and     #0x01
        or      #0x04
        ldh     (0x07), a
        halt
        nop
        halt
        nop
        jp      main

stat:
        push    af
        push    hl
        ldh     a, (0x44)
        ld      l, a
        and     #0x03
        jr      nz, 1$
        ld      a, l            ; every fourth line: LCDC from the table, the LCD on
        rrca
        rrca
        ld      h, a
        ld      a, (0xC400)
        add     a, h
        and     #0x0F
        ld      l, a
        ld      h, #0x3F
        ld      a, (hl)
        ldh     (0x40), a
        ldh     a, (0x44)
        ld      l, a
1$:     ld      a, l
        ldh     (0x43), a       ; SCX
        rlca
        ldh     (0x47), a       ; BGP
        cpl
        ldh     (0x48), a       ; OBP0
        xor     #0x5A
        ldh     (0x49), a       ; OBP1
        ld      a, (0xC400)
        ldh     (0x42), a       ; SCY
        add     a, l
        and     #0x7F
        ldh     (0x4A), a       ; WY
        ld      a, l
        and     #0x3F
        add     a, #4
        ldh     (0x4B), a       ; WX, from 4 (left of the screen's edge) on
        ld      h, #0x98        ; a map byte, written in H-blank
        ld      (hl), a
        ldh     a, (0x45)
        cp      l
        jr      nz, 3$
        add     a, #13          ; on the LYC line: the next one 13 lines on
        cp      #154
        jr      c, 2$
        sub     #154
2$:     ldh     (0x45), a
3$:     pop     hl
        pop     af
        reti

vblank:
        push    af
        ld      a, (0xC400)
        inc     a
        ld      (0xC400), a
        pop     af
        reti

timer:
        push    af
        ldh     a, (0x06)
        xor     #0x10           ; TMA between 0xF0 and 0xE0
        ldh     (0x06), a
        pop     af
        reti

; LCDC values, each with the LCD on: bits 0-6 in many combinations.
        .org    0x3F00
        .db     0x93, 0x91, 0x97, 0xB3, 0xF3, 0x8B, 0xE7, 0xD5
        .db     0x83, 0xA1, 0xC3, 0x9F, 0xFF, 0x80, 0xB7, 0x8D

; Banks 1-3 begin with sprite tables of their own.
        .area   _BANK1
        .rept   64
        .db     0x30, 0x28, 0x01, 0x00
        .endm
        .area   _BANK2
        .rept   64
        .db     0x48, 0x50, 0x02, 0x30
        .endm
        .area   _BANK3
        .rept   64
        .db     0x60, 0x70, 0x03, 0x90
        .endm
