; The Lumacart demo cartridge (MBC1, four 16 KiB banks).
;
; Bank 0 holds the program, bank 2 the graphics and bank 3 the background map
; and the status bar's text (bank 1 is empty); banks 2 and 3 are read once at
; start through the MBC1 bank register. The picture: a background that scrolls diagonally, a status
; bar in the window layer along the bottom (the eight buttons, faint while up
; and inverted while held, a counter driven by the timer interrupt and the
; count of joypad interrupts), a player sprite that the arrows move, a row of
; plain and flipped 8x16 sprites, and two sprites that keep coming in over the
; top and the left edge of the screen.
;
; The main loop sleeps in HALT until the V-blank interrupt, then copies the
; prepared sprite table in with DMA from a routine in high RAM, sets the
; scroll and palette registers, redraws the status bar and prepares the next
; frame.
;
; Buttons: arrows move the player, A inverts the background palette, B holds
; the scene still (scroll and the moving sprites), Select draws the player with
; sprite palette 1 (which changes every 16 frames), Start starts the scene
; again.

        .include "hardware.inc"

; What the demo does per frame and per timer tick.
PLAYER_SPEED = 2        ; pixels a frame the player moves while an arrow is held
TIMER_TAC    = 0x04     ; timer on, TIMA steps every 1024 cycles (4096 Hz)
TIMER_TMA    = 0x00     ; TIMA overflows every 256 steps: 16 timer interrupts a second
COUNTER_STEP = 1        ; added to the on-screen counter (4 decimal digits) per interrupt

; The player's place, in sprite coordinates (screen x + 8, screen y + 16). The
; limits keep all of the 8x16 sprite on screen and above the status bar.
PLAYER_START_X = 8 + 40
PLAYER_START_Y = 16 + 56
PLAYER_MIN_X   = 8
PLAYER_MAX_X   = 8 + 152
PLAYER_MIN_Y   = 16
PLAYER_MAX_Y   = 16 + 112

STATUS_TOP   = 128      ; WY: the status bar covers lines 128-143
BGP_NORMAL   = 0xE4     ; colours 0-3 as white, light grey, dark grey, black
BGP_INVERTED = 0x1B
OBP0_NORMAL  = 0xE4

; Bits of `held`, 1 while the button is down (the joypad register reads 0).
BTN_A      = 0
BTN_B      = 1
BTN_SELECT = 2
BTN_START  = 3
BTN_RIGHT  = 4
BTN_LEFT   = 5
BTN_UP     = 6
BTN_DOWN   = 7

; Tiles. The font comes three times: character c is tile c - 0x20 in ink,
; plus 0x40 faint and plus 0x80 inverted.
TILE_INK     = 0x00
TILE_FAINT   = 0x40
TILE_INVERSE = 0x80
TILE_DIGIT0  = 0x10     ; '0' in ink
TILE_BG      = 0xC0     ; background tiles, the letters a-h of the map
TILE_PLAYER  = 0xE0
TILE_ARROW   = 0xE2
TILE_FLAG    = 0xE4
TILE_DROP    = 0xE6
TILE_CHEVRON = 0xE8

; Sprite table entries.
SPR_PLAYER  = 0
SPR_DROP    = 6         ; comes in over the top edge: its Y runs 0-127
SPR_CHEVRON = 7         ; comes in over the left edge: its X runs 0-127

        .globl  font, font_size                 ; bank 2
        .globl  bg_tiles, bg_tiles_size
        .globl  obj_tiles, obj_tiles_size
        .globl  bg_map, bg_map_size             ; bank 3
        .globl  status_text

run_dma = HRAM          ; where dma_routine runs

; ---------------------------------------------------------------------------
; Interrupt vectors and the entry point.

        .area   _HEADER (ABS)

        .org    0x0040          ; V-blank
        push    af
        ld      a, #1
        ld      (vblank_seen), a
        pop     af
        reti

        .org    0x0050          ; timer
        jp      timer_tick

        .org    0x0060          ; joypad
        jp      joypad_press

        .org    0x0100
        nop
        jp      start

        ; makebin fills in the rest of the header: title, cartridge type 1,
        ; four banks, checksum.
        .org    0x0146
        .db     0               ; no Super Game Boy functions
        .org    0x014C
        .db     0               ; version

; ---------------------------------------------------------------------------
; Work RAM. The sprite table is page-aligned: DMA takes its source by page.

        .area   _OAM
shadow_oam:     .ds     160

        .area   _DATA
vars:
vblank_seen:    .ds     1       ; set by the V-blank interrupt
held:           .ds     1       ; buttons down, bits as BTN_*
player_x:       .ds     1
player_y:       .ds     1
facing:         .ds     1       ; OAM_XFLIP while the player looks left
anim:           .ds     1       ; frames the scene has run; B stops it
scroll_x:       .ds     1
scroll_y:       .ds     1
bg_palette:     .ds     1
obj1_palette:   .ds     1
ticks:          .ds     2       ; timer counter, four decimal digits, low byte first
presses:        .ds     1       ; joypad interrupts taken, two decimal digits
vars_end:

; ---------------------------------------------------------------------------

        .area   _CODE

start:
        di
        ld      sp, #0xE000
        call    lcd_off
        ld      hl, #0x8000
        ld      bc, #0x2000
        call    clear

        ld      a, #2           ; bank 2: the graphics
        ld      (ROM_BANK), a
        call    load_font
        ld      hl, #bg_tiles
        ld      de, #VRAM_TILES + 16 * TILE_BG
        ld      bc, #bg_tiles_size
        call    copy
        ld      hl, #obj_tiles
        ld      de, #VRAM_TILES + 16 * TILE_PLAYER
        ld      bc, #obj_tiles_size
        call    copy

        ld      a, #3           ; bank 3: the map and the status bar's text
        ld      (ROM_BANK), a
        ld      hl, #bg_map
        ld      de, #BG_MAP
        ld      bc, #bg_map_size
        call    copy_text
        ld      hl, #status_text
        ld      de, #WIN_MAP
        ld      b, #20
        call    copy_faint
        ld      de, #WIN_MAP + 32
        ld      bc, #20
        call    copy_text

        ld      hl, #dma_routine
        ld      de, #run_dma
        ld      bc, #dma_routine_end - dma_routine
        call    copy

        ld      hl, #vars
        ld      bc, #vars_end - vars
        call    clear
        ld      hl, #shadow_oam
        ld      bc, #160
        call    clear
        ld      hl, #sprite_layout
        ld      de, #shadow_oam
        ld      bc, #sprite_layout_end - sprite_layout
        call    copy
        call    restart_scene
        call    build_oam
        ld      a, #BGP_NORMAL
        ld      (bg_palette), a
        call    show_frame

        ld      a, #OBP0_NORMAL
        ldh     (rOBP0), a
        ld      a, #STATUS_TOP
        ldh     (rWY), a
        ld      a, #7
        ldh     (rWX), a
        ld      a, #TIMER_TMA
        ldh     (rTMA), a
        ldh     (rTIMA), a
        ld      a, #TIMER_TAC
        ldh     (rTAC), a
        ld      a, #LCDC_ON | LCDC_WIN_9C00 | LCDC_WIN_ON | LCDC_TILES_8000 | LCDC_OBJ_8X16 | LCDC_OBJ_ON | LCDC_BG_ON
        ldh     (rLCDC), a

        xor     a
        ldh     (rIF), a        ; drop what was requested while starting up
        ld      a, #INT_VBLANK | INT_TIMER | INT_JOYPAD
        ldh     (rIE), a
        ei

main_loop:
        halt
        nop
        ld      a, (vblank_seen)  ; the timer and joypad interrupts end HALT too
        and     a
        jr      z, main_loop
        xor     a
        ld      (vblank_seen), a

        call    show_frame      ; in V-blank: the LCD is between frames
        call    read_joypad
        call    move_player
        call    animate
        call    build_oam
        jr      main_loop

; Puts the prepared frame in place: sprites, scroll, palettes, status bar.
show_frame:
        ld      a, #>shadow_oam
        di                      ; no interrupt while the DMA holds the bus
        call    run_dma
        ei
        ld      a, (scroll_x)
        ldh     (rSCX), a
        ld      a, (scroll_y)
        ldh     (rSCY), a
        ld      a, (bg_palette)
        ldh     (rBGP), a
        ld      a, (obj1_palette)
        ldh     (rOBP1), a
        jp      draw_status

; Copied to high RAM at start. While DMA runs the CPU can only use high RAM,
; so the routine waits there for the 160 machine cycles the copy takes.
dma_routine:
        ldh     (rDMA), a
        ld      a, #40
1$:     dec     a
        jr      nz, 1$
        ret
dma_routine_end:

; Switches the LCD off, waiting for V-blank first if it is on.
lcd_off:
        ldh     a, (rLCDC)
        bit     7, a
        ret     z
1$:     ldh     a, (rLY)
        cp      #144
        jr      c, 1$
        xor     a
        ldh     (rLCDC), a
        ret

; Zeroes bc bytes from hl.
clear:
        xor     a
        ld      (hl+), a
        dec     bc
        ld      a, b
        or      c
        jr      nz, clear
        ret

; Copies bc bytes from hl to de.
copy:
        ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, copy
        ret

; Copies bc characters from hl to de as tile numbers: a-h are the background
; tiles, any other character c the font tile c - 0x20.
copy_text:
        ld      a, (hl+)
        cp      #0x61           ; 'a'
        jr      c, 1$
        add     a, #TILE_BG - 0x61
        jr      2$
1$:     sub     #0x20
2$:     ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, copy_text
        ret

; Copies b characters from hl to de as faint font tiles.
copy_faint:
        ld      a, (hl+)
        add     a, #TILE_FAINT - 0x20
        ld      (de), a
        inc     de
        dec     b
        jr      nz, copy_faint
        ret

; Expands the one-bit font of bank 2 into three sets of tiles: ink (colour 3),
; faint (colour 1) and inverted (colour 0 on 3).
load_font:
        ld      hl, #font
        ld      de, #VRAM_TILES + 16 * TILE_INK
        ld      bc, #font_size
1$:     ld      a, (hl+)
        ld      (de), a
        inc     de
        ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, 1$

        ld      hl, #font
        ld      de, #VRAM_TILES + 16 * TILE_FAINT
        ld      bc, #font_size
2$:     ld      a, (hl+)
        ld      (de), a
        inc     de
        xor     a
        ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, 2$

        ld      hl, #font
        ld      de, #VRAM_TILES + 16 * TILE_INVERSE
        ld      bc, #font_size
3$:     ld      a, (hl+)
        cpl
        ld      (de), a
        inc     de
        ld      (de), a
        inc     de
        dec     bc
        ld      a, b
        or      c
        jr      nz, 3$
        ret

; The player back at the start, the scene at its first frame.
restart_scene:
        ld      a, #PLAYER_START_X
        ld      (player_x), a
        ld      a, #PLAYER_START_Y
        ld      (player_y), a
        xor     a
        ld      (facing), a
        ld      (anim), a
        ld      (scroll_x), a
        ld      (scroll_y), a
        ret

; Reads the eight buttons into `held`.
read_joypad:
        ld      a, #0x20        ; bit 4 low: the arrows
        ldh     (rP1), a
        ldh     a, (rP1)
        ldh     a, (rP1)        ; read again: the lines take a moment to settle
        cpl
        and     #0x0F
        swap    a
        ld      b, a
        ld      a, #0x10        ; bit 5 low: the buttons
        ldh     (rP1), a
        ldh     a, (rP1)
        ldh     a, (rP1)
        ldh     a, (rP1)
        ldh     a, (rP1)
        cpl
        and     #0x0F
        or      b
        ld      (held), a
        ld      a, #0x30
        ldh     (rP1), a
        ret

; Start starts the scene again; the arrows move the player PLAYER_SPEED pixels.
move_player:
        ld      a, (held)
        bit     BTN_START, a
        call    nz, restart_scene
        ld      a, (held)
        ld      b, a

        bit     BTN_RIGHT, b
        jr      z, 2$
        ld      a, (player_x)
        add     a, #PLAYER_SPEED
        cp      #PLAYER_MAX_X + 1
        jr      c, 1$
        ld      a, #PLAYER_MAX_X
1$:     ld      (player_x), a
        xor     a
        ld      (facing), a

2$:     bit     BTN_LEFT, b
        jr      z, 4$
        ld      a, (player_x)
        sub     #PLAYER_SPEED
        cp      #PLAYER_MIN_X
        jr      nc, 3$
        ld      a, #PLAYER_MIN_X
3$:     ld      (player_x), a
        ld      a, #OAM_XFLIP
        ld      (facing), a

4$:     bit     BTN_UP, b
        jr      z, 6$
        ld      a, (player_y)
        sub     #PLAYER_SPEED
        cp      #PLAYER_MIN_Y
        jr      nc, 5$
        ld      a, #PLAYER_MIN_Y
5$:     ld      (player_y), a

6$:     bit     BTN_DOWN, b
        ret     z
        ld      a, (player_y)
        add     a, #PLAYER_SPEED
        cp      #PLAYER_MAX_Y + 1
        jr      c, 7$
        ld      a, #PLAYER_MAX_Y
7$:     ld      (player_y), a
        ret

; A picks the background palette; unless B is held the scene moves on a frame:
; the background scrolls one pixel right every second frame and one down
; every fourth.
animate:
        ld      a, (held)
        ld      b, a
        ld      a, #BGP_NORMAL
        bit     BTN_A, b
        jr      z, 1$
        ld      a, #BGP_INVERTED
1$:     ld      (bg_palette), a
        bit     BTN_B, b
        ret     nz

        ld      hl, #anim
        inc     (hl)
        ld      c, (hl)
        bit     0, c
        jr      nz, 2$
        ld      hl, #scroll_x
        inc     (hl)
2$:     ld      a, c
        and     #3
        ret     nz
        ld      hl, #scroll_y
        inc     (hl)
        ret

; Writes the moving entries of the sprite table and picks sprite palette 1.
build_oam:
        ld      hl, #shadow_oam + 4 * SPR_PLAYER
        ld      a, (player_y)
        ld      (hl+), a
        ld      a, (player_x)
        ld      (hl+), a
        ld      a, #TILE_PLAYER
        ld      (hl+), a
        ld      a, (held)
        and     #1 << BTN_SELECT
        ld      a, (facing)
        jr      z, 1$
        or      #OAM_PAL1
1$:     ld      (hl), a

        ld      a, (anim)
        and     #0x7F
        ld      (shadow_oam + 4 * SPR_DROP), a          ; Y
        ld      (shadow_oam + 4 * SPR_CHEVRON + 1), a   ; X

        ld      a, (anim)
        swap    a
        and     #3
        ld      e, a
        ld      d, #0
        ld      hl, #obj1_palettes
        add     hl, de
        ld      a, (hl)
        ld      (obj1_palette), a
        ret

; Redraws the changing parts of the status bar.
draw_status:
        ld      a, (held)
        ld      c, a
        ld      hl, #button_labels
        ld      b, #8
1$:     ld      a, (hl+)        ; column
        ld      e, a
        ld      d, #>WIN_MAP
        ld      a, (hl+)        ; length
        push    hl
        ld      h, d
        ld      l, e
        ld      e, a
        ld      d, #TILE_FAINT
        srl     c               ; this button's bit into carry
        jr      nc, 2$
        ld      d, #TILE_INVERSE
2$:     ld      a, (hl)
        and     #0x3F
        or      d
        ld      (hl+), a
        dec     e
        jr      nz, 2$
        pop     hl
        dec     b
        jr      nz, 1$

3$:     ld      a, (ticks + 1)  ; both bytes from the same tick: read the
        ld      d, a            ; high byte again after the low one
        ld      a, (ticks)
        ld      e, a
        ld      a, (ticks + 1)
        cp      d
        jr      nz, 3$
        ld      hl, #WIN_MAP + 32 + 6
        call    put_decimal
        ld      a, e
        call    put_decimal
        ld      hl, #WIN_MAP + 32 + 16
        ld      a, (presses)
        jp      put_decimal

; Writes the two decimal digits in a (one a nibble) at hl and hl + 1.
put_decimal:
        ld      d, a
        swap    a
        and     #0x0F
        add     a, #TILE_DIGIT0
        ld      (hl+), a
        ld      a, d
        and     #0x0F
        add     a, #TILE_DIGIT0
        ld      (hl+), a
        ret

timer_tick:
        push    af
        push    hl
        ld      hl, #ticks
        ld      a, (hl)
        add     a, #COUNTER_STEP
        daa
        ld      (hl+), a
        ld      a, (hl)
        adc     a, #0
        daa
        ld      (hl), a
        pop     hl
        pop     af
        reti

joypad_press:
        push    af
        ld      a, (presses)
        add     a, #1
        daa
        ld      (presses), a
        pop     af
        reti

; Status bar row 0: column and length of each button's name, in BTN_* order.
button_labels:
        .db     1, 1            ; A
        .db     3, 1            ; B
        .db     5, 2            ; SE
        .db     8, 2            ; ST
        .db     11, 1           ; right arrow
        .db     13, 1           ; left arrow
        .db     15, 1           ; up arrow
        .db     17, 1           ; down arrow

; Sprite palette 1, a new one every 16 frames: colours 1-3 in four orders.
obj1_palettes:
        .db     0x6C, 0x78, 0x9C, 0xD8

; The sprite table at start: Y, X, tile, attributes.
sprite_layout:
        .db     PLAYER_START_Y, PLAYER_START_X, TILE_PLAYER, 0
        .db     16 + 8, 8 + 100, TILE_ARROW, 0
        .db     16 + 8, 8 + 112, TILE_ARROW, OAM_YFLIP
        .db     16 + 8, 8 + 124, TILE_FLAG, OAM_PAL1
        .db     16 + 8, 8 + 136, TILE_FLAG, OAM_PAL1 | OAM_XFLIP
        .db     16 + 8, 8 + 148, TILE_FLAG, OAM_PAL1 | OAM_XFLIP | OAM_YFLIP
        .db     0, 8 + 60, TILE_DROP, 0
        .db     16 + 100, 0, TILE_CHEVRON, 0
sprite_layout_end:
