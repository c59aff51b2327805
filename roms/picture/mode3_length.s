; Mode 3's length: 172 dots, and SCX mod 8 more; 6 more from the window's
; start (5 with WX 0 and a fine scroll); for each sprite fetched 6, plus
; what is left of the background or window fetch under its leftmost pixel
; for the first sprite over that tile (5 less the pixel's column in the
; tile, at least 0), and 11 for a sprite at X 0. Only the ten sprites of the
; OAM scan are fetched, and none with LCDC bit 1 clear. Each case reads STAT
; on two lines drawn alike, at the last multiple of 4 dots before mode 3's
; end E and at the first from it (dot 4 + 4m for M-cycle m, raster.inc),
; and wants mode 3, then mode 0. Case lines are 10 apart, with the case's
; register set in H-blank two lines before its first.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "../timing/report.inc"
        .include "raster.inc"

        SCENE_BEGIN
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
        ldh     (0x4A), a
        ld      a, #87
        ldh     (0x4B), a
        ld      a, #0x93
        ldh     (0x40), a
        call    run_table
        jp      finish

sprites:
        .db     76, 0, 0, 0             ; line 60
        .db     86, 8, 0, 0             ; line 70
        .db     96, 13, 0, 0            ; line 80
        .db     106, 8, 0, 0,  106, 10, 0, 0    ; line 90
        .db     116, 8, 0, 0,  116, 24, 0, 0,  116, 40, 0, 0,  116, 56, 0, 0
        .db     116, 72, 0, 0, 116, 88, 0, 0,  116, 104, 0, 0, 116, 120, 0, 0
        .db     116, 136, 0, 0, 116, 152, 0, 0
        .db     116, 24, 0, 0           ; the eleventh on line 100
        .db     126, 8, 0, 0,  126, 24, 0, 0,  126, 40, 0, 0,  126, 56, 0, 0
        .db     126, 72, 0, 0, 126, 88, 0, 0,  126, 104, 0, 0, 126, 120, 0, 0
        .db     126, 136, 0, 0, 126, 152, 0, 0
        .db     146, 108, 0, 0          ; line 130
spritesEnd:

        .macro  LENGTH line, before, after, code
        READ_AT line, (before-4)/4, 0x41, 3, 3, code
        READ_AT line+2, (after-4)/4, 0x41, 3, 0, code
        .endm

        .org    0x1000
        LENGTH  10, 248, 252, 'a'               ; E = 252
        WRITE_AT 18, 100, 0x43, 1
        LENGTH  20, 252, 256, 'b'               ; SCX 1: 253
        WRITE_AT 28, 100, 0x43, 4
        LENGTH  30, 252, 256, 'c'               ; SCX 4: 256
        WRITE_AT 38, 100, 0x43, 5
        LENGTH  40, 256, 260, 'd'               ; SCX 5: 257
        WRITE_AT 48, 100, 0x43, 7
        LENGTH  50, 256, 260, 'e'               ; SCX 7: 259
        WRITE_AT 58, 100, 0x43, 5
        LENGTH  60, 264, 268, 'f'               ; SCX 5, X 0: 257 + 11
        LENGTH  70, 260, 264, 'g'               ; SCX 5, X 8 (column 5 of its tile): 257 + 6
        WRITE_AT 78, 100, 0x43, 0
        LENGTH  80, 256, 260, 'h'               ; X 13 (column 5): 252 + 6
        LENGTH  90, 268, 272, 'i'               ; X 8 and 10, one tile: 252 + 11 + 6
        LENGTH  100, 360, 364, 'j'              ; ten at column 0 of ten tiles, an eleventh: 252 + 10 * 11
        WRITE_AT 108, 100, 0x40, 0x91
        LENGTH  110, 248, 252, 'k'              ; ten sprites, LCDC bit 1 clear: 252
        WRITE_AT 118, 100, 0x40, 0xB3
        LENGTH  120, 256, 260, 'l'              ; the window from WX 87: 252 + 6
        LENGTH  130, 264, 268, 'm'              ; and X 108, column 4 of a window tile: 258 + 1 + 6
        WRITE_AT 136, 100, 0x4B, 0
        WRITE_AT 138, 100, 0x43, 3
        LENGTH  140, 256, 260, 'n'              ; WX 0, SCX 3: 252 + 3 + 5
        END_TABLE
