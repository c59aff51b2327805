; The raster cartridge: on every line, from the mode 2 interrupt, it waits a
; number of cycles that depends on LY and the frame, then writes one of the
; registers the picture reads (LCDC with the LCD kept on, SCY, SCX, BGP,
; OBP0, OBP1, WY, WX), so that the writes fall all over the OAM scan, the
; pixel transfer and H-blank; then LCDC once more, turning the window and the
; sprites off or on again within the line. Sprites of both sizes, with every
; attribute, lie all over the screen, ten and more on many lines; the window
; is on. On one line a frame a sprite DMA from work RAM runs through mode 3,
; changing the tiles and attributes of sprites the OAM scan has picked.
        .area   HOME (ABS)

        .org    0x0040          ; V-blank: counts frames
        jp      vblank
        .org    0x0048          ; LCD status: the start of each line's OAM scan
        jp      stat
        .org    0x0050
        reti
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
1$:     ldh     a, (0x44)       ; the LCD off in V-blank
        cp      #144
        jr      nz, 1$
        xor     a
        ldh     (0x40), a
        ld      hl, #0x8000     ; tiles and both maps: a pattern every choice shows
2$:     ld      a, l
        xor     h
        rlca
        add     a, l
        ld      (hl+), a
        ld      a, h
        cp      #0xA0
        jr      nz, 2$
        ld      hl, #0xFE00     ; 40 sprites: Y = 3n + 13, X = 11n, tile n, attributes 16n
        ld      b, #0
3$:     ld      a, b
        add     a, a
        add     a, b
        add     a, #13
        ld      (hl+), a
        ld      a, b
        swap    a
        sub     b
        sub     b
        sub     b
        sub     b
        sub     b
        ld      (hl+), a
        ld      a, b
        ld      (hl+), a
        ld      a, b
        swap    a
        ld      (hl+), a
        inc     b
        ld      a, b
        cp      #40
        jr      nz, 3$
        ld      hl, #0xFE00     ; two copies for the DMA: 0xC200 as OAM is, 0xC100
        ld      de, #0xC100     ; with the tile and attribute bytes changed
6$:     ld      a, (hl+)
        inc     d
        ld      (de), a
        dec     d
        bit     1, e            ; bytes 2 and 3 of an entry
        jr      z, 7$
        xor     #0x5A
7$:     ld      (de), a
        inc     e
        ld      a, e
        cp      #0xA0
        jr      nz, 6$
        ld      hl, #dma_run    ; the DMA's routine into high RAM, where the CPU runs during it
        ld      c, #0x80
8$:     ld      a, (hl+)
        ldh     (c), a
        inc     c
        ld      a, c
        cp      #0x88
        jr      nz, 8$
        xor     a
        ld      (0xC000), a     ; the frame count
        ld      a, #0xE4
        ldh     (0x47), a
        ld      a, #0xD2
        ldh     (0x48), a
        ld      a, #0x1E
        ldh     (0x49), a
        ld      a, #30
        ldh     (0x4A), a       ; WY
        ld      a, #80
        ldh     (0x4B), a       ; WX
        ld      a, #0x20
        ldh     (0x41), a       ; STAT: the mode 2 interrupt
        ld      a, #0x03
        ldh     (0xFF), a       ; IE: V-blank and LCD status
        xor     a
        ldh     (0x0F), a
        ld      a, #0xF7
        ldh     (0x40), a
        ei
main:
        halt
        nop
        jr      main

stat:
        push    af
        push    bc
        push    hl
        ldh     a, (0x44)
        ld      l, a
        ld      a, (0xC000)
        add     a, l
        and     #0x0F
        inc     a
        ld      b, a
4$:     dec     b               ; 16 cycles a turn
        jr      nz, 4$
        ld      a, l            ; the register: by LY and the frame
        ld      h, a
        ld      a, (0xC000)
        add     a, h
        and     #0x07
        ld      c, a
        ld      b, #0
        ld      hl, #registers
        add     hl, bc
        ld      c, (hl)
        ldh     a, (0x44)
        ld      h, a
        ld      a, (0xC000)
        xor     h
        rlca
        add     a, h
        ld      b, a
        ld      a, c
        cp      #0x40
        ld      a, b
        jr      nz, 5$
        or      #0x80           ; LCDC: the LCD stays on
5$:     ldh     (c), a
        ldh     a, (0x44)       ; LCDC again, a few cycles on: window and sprites by LY and the frame
        and     #0x03
        inc     a
        ld      b, a
6$:     dec     b
        jr      nz, 6$
        ldh     a, (0x44)
        ld      b, a
        ld      a, (0xC000)
        add     a, b
        and     #0x22
        or      #0xD5
        ldh     (0x40), a
        ldh     a, (0x44)       ; the DMA on line 40 + frame % 64, through the next line's mode 3
        sub     #40
        ld      b, a
        ld      a, (0xC000)
        and     #0x3F
        cp      b
        jr      nz, 7$
        ld      a, (0xC000)
        and     #0x01
        add     a, #0xC1        ; from 0xC100 and 0xC200 in turn
        call    0xFF80
7$:     pop     hl
        pop     bc
        pop     af
        reti

vblank:
        push    af
        ld      a, (0xC000)
        inc     a
        ld      (0xC000), a
        ld      a, #0xF7        ; a fresh start for each frame's writes
        ldh     (0x40), a
        pop     af
        reti

registers:
        .db     0x40, 0x42, 0x43, 0x47, 0x48, 0x49, 0x4A, 0x4B

dma_run:                        ; at 0xFF80: ldh (0x46), a; 160 cycles of waiting; ret
        .db     0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9
