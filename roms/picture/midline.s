; Register writes in the middle of mode 3, one case to a band of lines:
; BGP (with and without a fine scroll, and with sprites ahead of the
; split), SCX's tile part and its fine part, SCY, LCDC's background map,
; tile data and background bits, WX before and after the window's column,
; and OBP0 inside a sprite. Each write lands at an M-cycle of its line that
; the table below gives; a band ends with its register put back, mid-line
; or in H-blank.
;
; The scene: tiles 0-31 at 0x8000 and at 0x9000 (the latter as pattern
; t + 2, so that LCDC bit 4 shows), each row two runs of four pixels of
; colour (t + row / 4) and one more (mod 4); the map at 0x9800 holds
; tile (x + y) mod 32 at map column x, row y, the one at 0x9C00 tile
; (x + 2y + 5) mod 32, and is the window's. Sprite tile 64 has the colours
; 1 2 3 1 2 3 1 2 on every row; two sprites (X 48 and 108) on lines 96-111.
; LCDC 0xF3, BGP, OBP0 and OBP1 0xE4, SCX, SCY and WY 0, WX 0xFF.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "../timing/report.inc"
        .include "raster.inc"

        SCENE_BEGIN
        ld      hl, #0x8000
        ld      e, #0
        call    pattern_tiles
        ld      hl, #0x9000
        ld      e, #2
        call    pattern_tiles
        ld      hl, #0x8400     ; sprite tile 64
        ld      b, #8
1$:     ld      a, #0xB6
        ld      (hl+), a
        ld      a, #0x6D
        ld      (hl+), a
        dec     b
        jr      nz, 1$
        ld      hl, #0x9800
        ld      c, #0
        call    map
        ld      hl, #0x9C00
        ld      c, #5
        call    map
        ld      hl, #0xFE00
        ld      bc, #160
        xor     a
        call    fill
        ld      hl, #0xFE00
        ld      de, #sprites
        ld      bc, #16
        call    copy
        xor     a
        ldh     (0x42), a
        ldh     (0x43), a
        ldh     (0x4A), a
        ld      a, #0xFF
        ldh     (0x4B), a
        ld      a, #0xE4
        ldh     (0x47), a
        ldh     (0x48), a
        ldh     (0x49), a
        ld      a, #0xF3
        ldh     (0x40), a
        SCENE_RUN

; 32 tiles from hl, the first of pattern e.
pattern_tiles:
        ld      d, #32
1$:     ld      b, #0
2$:     ld      a, b
        srl     a
        srl     a
        add     a, e
        and     #3
        add     a, a
        push    de
        ld      de, #rowBytes
        add     a, e
        ld      e, a
        adc     a, d
        sub     e
        ld      d, a
        ld      a, (de)
        ld      (hl+), a
        inc     de
        ld      a, (de)
        ld      (hl+), a
        pop     de
        inc     b
        ld      a, b
        cp      #8
        jr      nz, 2$
        inc     e
        dec     d
        jr      nz, 1$
        ret

; A tile row of colour a on its left four pixels and a + 1 on its right four:
; the low bit plane, then the high.
rowBytes:
        .db     0x0F, 0x00, 0xF0, 0x0F, 0x0F, 0xFF, 0xF0, 0xF0

; A map from hl: tile (x + 2y + c) mod 32, or (x + y) mod 32 with c = 0.
map:
        ld      d, #0           ; y
1$:     ld      b, #0           ; x
2$:     ld      a, c
        or      a
        ld      a, d
        jr      z, 3$
        add     a, d
        add     a, c
3$:     add     a, b
        and     #31
        ld      (hl+), a
        inc     b
        ld      a, b
        cp      #32
        jr      nz, 2$
        inc     d
        ld      a, d
        cp      #32
        jr      nz, 1$
        ret

sprites:
        .db     112, 48, 64, 0
        .db     112, 108, 64, 0
        .db     120, 48, 64, 0
        .db     120, 108, 64, 0

        .org    0x1000
        ; A: BGP from column 72 (dot 164), back in H-blank.
        WRITE_AT 8, 40, 0x47, 0xFC
        WRITE_AT 12, 100, 0x47, 0xE4
        ; B: the same with SCX 5: the split 5 columns further left.
        WRITE_AT 14, 100, 0x43, 5
        WRITE_AT 16, 45, 0x47, 0xFC
        WRITE_AT 18, 100, 0x47, 0xE4
        WRITE_AT 20, 100, 0x43, 0
        ; C: SCX's tile part from the next fetch on; its fine part not before
        ; the next line.
        WRITE_AT 24, 45, 0x43, 16
        WRITE_AT 28, 30, 0x43, 0
        WRITE_AT 32, 45, 0x43, 0x13
        WRITE_AT 36, 100, 0x43, 0
        ; D: SCY, read at each fetch step, there and back.
        WRITE_AT 40, 50, 0x42, 4
        WRITE_AT 44, 33, 0x42, 0
        ; E: the background map, there and back.
        WRITE_AT 50, 42, 0x40, 0xFB
        WRITE_AT 54, 55, 0x40, 0xF3
        ; F: the tile data at 0x8800-0x97FF.
        WRITE_AT 60, 38, 0x40, 0xE3
        WRITE_AT 64, 100, 0x40, 0xF3
        ; G: the background off (white) and on again.
        WRITE_AT 68, 44, 0x40, 0xF2
        WRITE_AT 72, 36, 0x40, 0xF3
        ; H: WX 87 before column 80 is reached: the window from there; then
        ; after: not on that line.
        WRITE_AT 78, 30, 0x4B, 87
        WRITE_AT 82, 100, 0x4B, 0xFF
        WRITE_AT 86, 44, 0x4B, 87
        WRITE_AT 90, 100, 0x4B, 0xFF
        ; I: OBP0 inside the first sprite, back between the two.
        WRITE_AT 98, 35, 0x48, 0xFC
        WRITE_AT 102, 49, 0x48, 0xE4
        ; J: BGP behind two sprites' fetches.
        WRITE_AT 106, 55, 0x47, 0xFC
        WRITE_AT 110, 100, 0x47, 0xE4
        END_TABLE
