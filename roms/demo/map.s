; Bank 3: the background map and the status bar's text. The program maps this
; bank at 0x4000-0x7FFF (a write of 3 to 0x2000) and copies both into video
; memory once at start, turning each character into a tile number: the letters
; a-h are the background tiles 0xC0-0xC7, every other character c is the font
; tile c - 0x20.

        .globl  bg_map, status_text

        .area   _BANK3

; 32 x 32 tiles, the whole background; the screen shows 20 x 16 of it at a time.
bg_map:
        .ascii  "hfffffffffffffffffffffffffffffff"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "ga LUMACART DEMO CARTRIDGE aaaaa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "ga TILES: BANK 2 aaaaaaaaaaaaaaa"
        .ascii  "ga MAP:   BANK 3 aaaaaaaaaaaaaaa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
        .ascii  "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "ga ARROWS MOVE THE PLAYER aaaaaa"
        .ascii  "ga A: PALETTE   B: PAUSE aaaaaaa"
        .ascii  "ga SELECT: SPRITE PALETTE aaaaaa"
        .ascii  "ga START: START AGAIN aaaaaaaaaa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "gccccccccccccccccccccccccccccccc"
        .ascii  "gccccccccccccccccccccccccccccccc"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "gddddddddddddddddddddddddddddddd"
        .ascii  "gddddddddddddddddddddddddddddddd"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "ga 0123456789 aaaaaaaaaaaaaaaaaa"
        .ascii  "ga ABCDEFGHIJKLMNOPQRSTUVWXYZ aa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "geeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
        .ascii  "geeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "ga ! + - . / : < > ^ _ aaaaaaaaa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        .ascii  "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
bg_map_end:
bg_map_size == bg_map_end - bg_map

; The status bar, two rows of 20. Row 0 names the eight buttons (^ and _ are
; the up and down arrows); the program draws each name faint while its button
; is up and inverted while it is held. Row 1 has room for the timer counter
; (columns 6-9) and the count of joypad interrupts (columns 16-17).
status_text:
        .ascii  " A B SE ST > < ^ _  "
        .ascii  " TIME 0000  JOY 00  "
status_text_end:
