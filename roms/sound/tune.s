; The tune cartridge: a short tune played the way games play music, by a
; driver on the V-blank interrupt while the main loop does a frame's work: a melody
; on channel 1, a harmony on channel 2, a bass on the wave channel and a
; hi-hat on the noise channel, a note every 8 frames, 16 notes to a loop.
        .area   TUNE (ABS)
        .org    0x0040          ; V-blank interrupt
        jp      tick

        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      sp, #0xFFFE
        ld      a, #0x80
        ldh     (0x26), a       ; sound on
        ld      a, #0x77
        ldh     (0x24), a
        ld      a, #0xFF
        ldh     (0x25), a
        ld      a, #0x80        ; duty 50% on both squares
        ldh     (0x11), a
        ld      a, #0x40        ; duty 25%
        ldh     (0x16), a
        xor     a
        ldh     (0x1A), a       ; the wave: a square in wave RAM, the DAC off while it is written
        ld      hl, #0xFF30
        ld      b, #8
1$:     ld      (hl), #0xFF
        inc     hl
        dec     b
        jr      nz, 1$
        ld      b, #8
2$:     ld      (hl), #0x00
        inc     hl
        dec     b
        jr      nz, 2$
        ld      a, #0x80
        ldh     (0x1A), a
        ld      a, #0x40        ; half level
        ldh     (0x1C), a
        ld      a, #0x32        ; noise: 15-bit, quick
        ldh     (0x22), a
        ld      a, #1
        ld      (countdown), a
        ld      a, #15
        ld      (note), a
        ld      a, #0x91        ; LCD on
        ldh     (0x40), a
        ld      a, #0x01        ; V-blank interrupt only
        ldh     (0xFF), a
        xor     a
        ldh     (0x0F), a
        ei
; The game's work of a frame, as a game does it: a pass over 1 KiB of work
; RAM (about half a frame's cycles), then a halt until the next V-blank.
frame:
        ld      hl, #0xC100
        ld      bc, #0x0400
1$:     ld      a, (hl)
        add     a, c
        ld      (hl+), a
        dec     bc
        ld      a, b
        or      c
        jr      nz, 1$
        halt
        jr      frame

; Each frame: after 8 of them, the next note on every channel.
tick:
        push    af
        push    bc
        push    hl
        ld      hl, #countdown
        dec     (hl)
        jr      nz, done
        ld      (hl), #8
        ld      a, (note)
        inc     a
        and     #15
        ld      (note), a
        add     a, a
        ld      c, a            ; the note's offset in each table
        ld      b, #0
        ld      a, #0xF3        ; melody: loud, fading
        ldh     (0x12), a
        ld      hl, #melody
        add     hl, bc
        ld      a, (hl+)
        ldh     (0x13), a
        ld      a, (hl)
        or      #0x80
        ldh     (0x14), a
        ld      a, #0x92        ; harmony: softer, fading slower
        ldh     (0x17), a
        ld      hl, #harmony
        add     hl, bc
        ld      a, (hl+)
        ldh     (0x18), a
        ld      a, (hl)
        or      #0x80
        ldh     (0x19), a
        ld      hl, #bass
        add     hl, bc
        ld      a, (hl+)
        ldh     (0x1D), a
        ld      a, (hl)
        or      #0x80
        ldh     (0x1E), a
        ld      a, #0x71        ; hi-hat: a short burst
        ldh     (0x21), a
        ld      a, #0x80
        ldh     (0x23), a
done:
        pop     hl
        pop     bc
        pop     af
        reti

        .include "tune_notes.inc"

        .area   VARIABLES (ABS)
        .org    0xC000
countdown:
        .ds     1
note:
        .ds     1
