; The busy-polling cartridge: a game's frame without HALT. The LCD shows a
; tiled background and 40 sprites; the program waits for LY and STAT values
; in ldh/cp/jr loops, scrolls each line in its H-blank, moves the sprites and
; copies them to OAM in V-blank, while the V-blank interrupt counts frames.
; The sprite DMA runs from a routine in high RAM that waits out its 160
; M-cycles there, as games do: the CPU reaches nothing but high RAM meanwhile.
        .area   POLL (ABS)

        .org    0x0040          ; V-blank interrupt
        jp      vblank

        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      sp, #0xFFFE
1$:     ldh     a, (0x44)       ; the LCD goes off only in V-blank
        cp      #144
        jr      nz, 1$
        xor     a
        ldh     (0x40), a

        ld      hl, #0x8000     ; 16 tiles, byte n of them holding n
        xor     a
2$:     ld      (hl+), a
        inc     a
        jr      nz, 2$

        ld      hl, #0x9800     ; the background map: tile (column + row) mod 16
        ld      bc, #0x0400
3$:     ld      a, l
        swap    a
        add     a, l
        and     #0x0F
        ld      (hl+), a
        dec     bc
        ld      a, b
        or      c
        jr      nz, 3$

        ld      hl, #0xC000     ; 40 sprites in a diagonal, alternating palettes and mirrors
        ld      b, #0
4$:     ld      a, b
        add     a, a
        add     a, b
        add     a, #16
        ld      (hl+), a        ; Y
        ld      a, b
        add     a, a
        add     a, a
        add     a, #8
        ld      (hl+), a        ; X
        ld      a, b
        and     #0x0F
        ld      (hl+), a        ; tile
        ld      a, b
        and     #0x03
        swap    a
        ld      (hl+), a        ; attributes: palette and X mirror
        inc     b
        ld      a, b
        cp      #40
        jr      nz, 4$
        ld      hl, #dma_routine ; the DMA routine into high RAM
        ld      c, #0x81
10$:    ld      a, (hl+)
        ldh     (c), a
        inc     c
        ld      a, c
        cp      #0x81 + dma_end - dma_routine
        jr      nz, 10$
        call    0xFF81

        ld      a, #0xE4
        ldh     (0x47), a       ; BGP
        ld      a, #0xD2
        ldh     (0x48), a       ; OBP0
        ld      a, #0x1B
        ldh     (0x49), a       ; OBP1
        xor     a
        ldh     (0x80), a       ; the frame counter
        ld      a, #0x01
        ldh     (0xFF), a       ; IE: V-blank
        ld      a, #0x93        ; LCD on, tiles at 0x8000, sprites and background on
        ldh     (0x40), a
        ei

frame:
5$:     ldh     a, (0x44)       ; wait for line 0
        or      a
        jr      nz, 5$
        ldh     a, (0x80)
        ld      e, a
        ld      b, #144
line:
6$:     ldh     a, (0x41)       ; wait for H-blank
        and     #0x03
        jr      nz, 6$
        ldh     a, (0x44)       ; the next line's scroll: a wave by line and frame
        add     a, e
        and     #0x07
        ldh     (0x43), a
        ld      hl, #0xC100     ; some work: a running sum in work RAM
        ld      a, (hl)
        add     a, b
        ld      (hl), a
7$:     ldh     a, (0x41)       ; wait for H-blank to end
        and     #0x03
        jr      z, 7$
        dec     b
        jr      nz, line

8$:     ldh     a, (0x44)       ; in V-blank: move every sprite one pixel right
        cp      #145
        jr      c, 8$
        ld      hl, #0xC001
        ld      b, #40
9$:     inc     (hl)
        ld      a, l
        add     a, #4
        ld      l, a
        dec     b
        jr      nz, 9$
        call    0xFF81
        jr      frame

vblank:
        push    af
        ldh     a, (0x80)
        inc     a
        ldh     (0x80), a
        pop     af
        reti

dma_routine:                    ; copied to 0xFF81: OAM from 0xC000
        ld      a, #0xC0
        ldh     (0x46), a
        ld      a, #40          ; 40 x (dec 1 + jr 3) = 160 M-cycles
11$:    dec     a
        jr      nz, 11$
        ret
dma_end:
