; Sprites, the window and LCDC in bands of lines, registers changed only in
; H-blank:
;   lines 0-7     ten sprites off the screen (X 0 and 170) first in OAM: an
;                 eleventh, on the screen, does not show;
;   lines 16-23   eleven sprites on the line in palettes 0 and 1, the
;                 rightmost first in OAM: the ten first in OAM show, the
;                 eleventh (leftmost) does not;
;   lines 28-35   overlaps: lower X in front whatever the index, the lower
;                 index at the same X, and the one behind showing through
;                 the front one's colour 0;
;   lines 48-63   8x16 sprites of tile 7, one flipped: tiles 6 and 7;
;   lines 72-79   sprites behind the background over colours 0-3 of it, one
;                 of them keeping the sprite behind it from showing;
;   lines 88-95   the background off: white under the sprites, and two
;                 sprites half off the screen, at X 4 and 164;
;   lines 104-143 the window from WX 87, off for lines 112-119: its rows go
;                 on from where they stopped.
; Tiles: 1-3 solid colours 1-3, 6-8 solid 1-3, 15 the right half colour 2,
; 16 the left half, 10-13 rows of colour (row / 2 + n) mod 4. The map at
; 0x9800 is tile 0 but for lines 72-79, tiles 1, 2 and 3 over columns
; 32-63, 64-95 and 96-127; the window's at 0x9C00 has tile 10 + (row mod 4)
; on map row `row`. LCDC 0xF3, BGP 0xE7, OBP0 0xE4, OBP1 0x1B, WY 104, WX 87.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "../timing/report.inc"
        .include "raster.inc"

        SCENE_BEGIN
        ld      hl, #0x8000
        ld      bc, #0x2000
        xor     a
        call    fill
        ld      hl, #0x8010     ; tiles 1-3
        ld      b, #1
        call    solid_tiles
        ld      hl, #0x8060     ; tiles 6-8
        ld      b, #1
        call    solid_tiles
        ld      hl, #0x80F0     ; tile 15
        ld      de, #0x000F
        call    rows_tile
        ld      de, #0x00F0     ; tile 16
        call    rows_tile
        ld      hl, #0x80A0     ; tiles 10-13
        ld      c, #0
1$:     ld      b, #0
2$:     ld      a, b
        srl     a
        add     a, c
        and     #3
        call    solid_bytes
        ld      a, d
        ld      (hl+), a
        ld      a, e
        ld      (hl+), a
        inc     b
        ld      a, b
        cp      #8
        jr      nz, 2$
        inc     c
        ld      a, c
        cp      #4
        jr      nz, 1$
        ld      hl, #0x9800 + 9 * 32 + 4
        ld      b, #1
3$:     ld      c, #4
4$:     ld      a, b
        ld      (hl+), a
        dec     c
        jr      nz, 4$
        inc     b
        ld      a, b
        cp      #4
        jr      nz, 3$
        ld      hl, #0x9C00     ; the window's map
        ld      b, #0
5$:     ld      a, b
        and     #3
        add     a, #10
        ld      c, #32
6$:     ld      (hl+), a
        dec     c
        jr      nz, 6$
        inc     b
        ld      a, b
        cp      #32
        jr      nz, 5$
        ld      hl, #0xFE00
        ld      bc, #160
        xor     a
        call    fill
        ld      hl, #0xFE00
        ld      de, #sprites
        ld      bc, #spritesEnd - sprites
        call    copy
        xor     a
        ldh     (0x42), a
        ldh     (0x43), a
        ld      a, #104
        ldh     (0x4A), a
        ld      a, #87
        ldh     (0x4B), a
        ld      a, #0xE7
        ldh     (0x47), a
        ld      a, #0xE4
        ldh     (0x48), a
        ld      a, #0x1B
        ldh     (0x49), a
        ld      a, #0xF3
        ldh     (0x40), a
        SCENE_RUN

; Colour a's bit planes of a solid row: d low, e high.
solid_bytes:
        ld      d, #0
        ld      e, #0
        bit     0, a
        jr      z, 1$
        ld      d, #0xFF
1$:     bit     1, a
        ret     z
        ld      e, #0xFF
        ret

; Three solid tiles from hl, of colours b, b + 1 and b + 2.
solid_tiles:
        ld      c, #3
1$:     ld      a, b
        call    solid_bytes
        call    rows_tile
        inc     b
        dec     c
        jr      nz, 1$
        ret

; A tile at hl of eight rows d (low plane), e (high plane); hl moves past it.
rows_tile:
        push    bc
        ld      b, #8
1$:     ld      a, d
        ld      (hl+), a
        ld      a, e
        ld      (hl+), a
        dec     b
        jr      nz, 1$
        pop     bc
        ret

sprites:
        ; lines 16-23
        .db     32, 150, 1, 0,    32, 136, 2, 0,    32, 122, 3, 0
        .db     32, 108, 1, 0x10, 32, 94, 2, 0x10,  32, 80, 3, 0x10
        .db     32, 66, 1, 0,     32, 52, 2, 0,     32, 38, 3, 0
        .db     32, 24, 1, 0x10,  32, 10, 2, 0
        ; lines 28-35
        .db     44, 44, 2, 0,     44, 40, 3, 0
        .db     44, 80, 1, 0,     44, 80, 3, 0
        .db     44, 140, 16, 0,   44, 144, 1, 0
        ; lines 48-63, 8x16
        .db     64, 40, 7, 0,     64, 60, 7, 0x40
        ; lines 72-79, behind the background
        .db     88, 28, 3, 0x90,  88, 48, 3, 0x90,  88, 78, 3, 0x90
        .db     88, 108, 3, 0x90, 88, 62, 3, 0x90,  88, 66, 2, 0
        ; lines 88-95, the background off
        .db     104, 48, 3, 0x80, 104, 80, 1, 0
        .db     104, 4, 15, 0,    104, 164, 16, 0
        ; lines 0-7
        .db     16, 0, 1, 0,      16, 170, 1, 0,    16, 0, 1, 0
        .db     16, 170, 1, 0,    16, 0, 1, 0,      16, 170, 1, 0
        .db     16, 0, 1, 0,      16, 170, 1, 0,    16, 0, 1, 0
        .db     16, 170, 1, 0,    16, 80, 1, 0
spritesEnd:

        .org    0x1000
        WRITE_AT 46, 100, 0x40, 0xF7    ; 8x16 from line 47
        WRITE_AT 64, 100, 0x40, 0xF3
        WRITE_AT 87, 100, 0x40, 0xF2    ; the background off for lines 88-95
        WRITE_AT 95, 100, 0x40, 0xF3
        WRITE_AT 111, 100, 0x40, 0xD3   ; the window off for lines 112-119
        WRITE_AT 119, 100, 0x40, 0xF3
        END_TABLE
