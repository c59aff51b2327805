; A banked scene: the MBC5 selects ROM bank 42, whose tiles spell MBC5 in a
; light frame; the boot count, kept in battery-backed RAM bank 3 at 0xA100
; (and in 0xC000), shows as that many dark blocks (modulo 16) under it; and
; sound channel 2 plays two notes in turn, 32 frames each. A machine without
; the MBC5 shows bank 1's empty tiles instead. Each frame the arrows move the
; scene a pixel, and the sound is on only while A is not held.
        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      sp, #0xFFFE
        ld      a, #0x0A        ; RAM on
        ld      (0x0000), a
        ld      a, #3
        ld      (0x4000), a
        ld      a, (0xA100)
        inc     a
        ld      (0xA100), a
        ld      (0xC000), a
        xor     a               ; RAM off
        ld      (0x0000), a
1$:     ldh     a, (0x44)       ; the LCD goes off only in V-blank
        cp      #144
        jr      c, 1$
        xor     a
        ldh     (0x40), a
        ld      a, #42          ; ROM bank 42: the low 8 bits, bit 8 clear
        ld      (0x2000), a
        xor     a
        ld      (0x3000), a
        ld      hl, #0x4000     ; bank 42's tiles
        ld      de, #0x8000
        ld      bc, #tilesEnd - tiles
2$:     ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, 2$
        ld      hl, #0x9800     ; 18 rows of 20: the frame (tile 2) round blank tiles
        ld      c, #18
3$:     ld      b, #20
        ld      a, c
        cp      #18
        jr      z, 5$
        cp      #1
        jr      z, 5$
        ld      a, #2
        ld      (hl+), a
        ld      b, #18
        xor     a
4$:     ld      (hl+), a
        dec     b
        jr      nz, 4$
        ld      a, #2
        ld      (hl+), a
        jr      6$
5$:     ld      a, #2
7$:     ld      (hl+), a
        dec     b
        jr      nz, 7$
6$:     ld      de, #12         ; on to the next row of 32
        add     hl, de
        dec     c
        jr      nz, 3$
        ld      hl, #0x9908     ; row 8, column 8: tiles 3-6
        ld      a, #3
        ld      b, #4
8$:     ld      (hl+), a
        inc     a
        dec     b
        jr      nz, 8$
        ld      a, (0xC000)     ; row 11 from column 2: the boot count's blocks
        and     #0x0F
        jr      z, 10$
        ld      b, a
        ld      hl, #0x9962
        ld      a, #1
9$:     ld      (hl+), a
        dec     b
        jr      nz, 9$
10$:    ld      a, #0xE4
        ldh     (0x47), a
        xor     a
        ldh     (0x42), a
        ldh     (0x43), a
        ld      a, #0x91        ; LCD on, tiles at 0x8000, map at 0x9800
        ldh     (0x40), a
        ld      a, #0x80        ; sound on, both sides, full volume
        ldh     (0x26), a
        ld      a, #0x77
        ldh     (0x24), a
        ld      a, #0xFF
        ldh     (0x25), a
        ld      a, #0x80        ; channel 2: duty 50%, volume 15, period 1750 (439.8 Hz)
        ldh     (0x16), a
        ld      a, #0xF0
        ldh     (0x17), a
        ld      a, #0xD6
        ldh     (0x18), a
        ld      a, #0x86
        ldh     (0x19), a
        ld      e, #0
loop:
11$:    ldh     a, (0x44)
        cp      #144
        jr      nz, 11$
12$:    ldh     a, (0x44)
        cp      #144
        jr      z, 12$
        call    buttons
        inc     e
        ld      a, e
        and     #0x1F
        jr      nz, loop
        bit     5, e
        jr      z, 13$
        ld      a, #0x06        ; period 1798 (524.3 Hz)
        ldh     (0x18), a
        ld      a, #0x07
        ldh     (0x19), a
        jr      loop
13$:    ld      a, #0xD6
        ldh     (0x18), a
        ld      a, #0x06
        ldh     (0x19), a
        jr      loop

; The joypad: each held arrow moves the scene one pixel its way; A mutes
; both sides of the mixer while held.
buttons:
        ld      a, #0x20        ; the directions
        ldh     (0x00), a
        ldh     a, (0x00)
        ldh     a, (0x00)
        cpl
        ld      d, a
        ld      hl, #0xFF43     ; SCX
        bit     0, d            ; right: the scene moves right
        jr      z, 1$
        dec     (hl)
1$:     bit     1, d
        jr      z, 2$
        inc     (hl)
2$:     ld      l, #0x42        ; SCY
        bit     2, d            ; up
        jr      z, 3$
        inc     (hl)
3$:     bit     3, d
        jr      z, 4$
        dec     (hl)
4$:     ld      a, #0x10        ; the buttons
        ldh     (0x00), a
        ldh     a, (0x00)
        ldh     a, (0x00)
        ld      d, #0xFF
        bit     0, a            ; A held reads 0
        jr      nz, 5$
        ld      d, #0
5$:     ld      a, d
        ldh     (0x25), a
        ld      a, #0x30
        ldh     (0x00), a
        ret

; A tile of one colour per row pattern: both bit planes the same (colour 3).
        .macro  DARK r0, r1, r2, r3, r4, r5, r6, r7
        .db     r0, r0, r1, r1, r2, r2, r3, r3, r4, r4, r5, r5, r6, r6, r7, r7
        .endm

        .area   _BANK42
tiles:
        DARK    0, 0, 0, 0, 0, 0, 0, 0                                  ; 0: blank
        DARK    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF          ; 1: block
        .db     0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0                      ; 2: light grey
        .db     0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0
        DARK    0x82, 0xC6, 0xAA, 0x92, 0x82, 0x82, 0x82, 0             ; 3: M
        DARK    0xFC, 0x82, 0x82, 0xFC, 0x82, 0x82, 0xFC, 0             ; 4: B
        DARK    0x7C, 0x82, 0x80, 0x80, 0x80, 0x82, 0x7C, 0             ; 5: C
        DARK    0xFE, 0x80, 0xFC, 0x02, 0x02, 0x82, 0x7C, 0             ; 6: 5
tilesEnd:
