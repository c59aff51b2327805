; The busy cartridge: the sound at its heaviest, for the speed measurement
; and the tests of the samples. The noise channel runs at its fastest clock
; (a divisor of 8, shift 0), the wave channel at its highest pitch (period
; 0x7FF: a sample every 2 cycles) over a wave with a change at every sample,
; and both squares at high pitches whose duty moves every frame; the main
; loop does a frame's work of a game and halts until the next V-blank.
        .area   BUSY (ABS)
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
        xor     a
        ldh     (0x1A), a       ; the wave RAM written with the DAC off
        ld      hl, #0xFF30
        ld      b, #16
1$:     ld      (hl), #0xF0     ; high and low samples in turn
        inc     hl
        dec     b
        jr      nz, 1$
        ld      a, #0x80
        ldh     (0x1A), a
        ld      a, #0x20        ; full level
        ldh     (0x1C), a
        ld      a, #0xFF
        ldh     (0x1D), a
        ld      a, #0x87        ; period 0x7FF, triggered
        ldh     (0x1E), a
        ld      a, #0xF0
        ldh     (0x21), a       ; noise at full volume
        xor     a
        ldh     (0x22), a       ; its fastest clock, 15-bit
        ld      a, #0x80
        ldh     (0x23), a
        ld      a, #0xF0
        ldh     (0x12), a
        ldh     (0x17), a
        ld      a, #0xC0
        ldh     (0x13), a
        ld      a, #0x87        ; channel 1 near its highest pitch
        ldh     (0x14), a
        ld      a, #0x80
        ldh     (0x18), a
        ld      a, #0x87        ; channel 2 a little lower
        ldh     (0x19), a
        ld      a, #0x91        ; LCD on
        ldh     (0x40), a
        ld      a, #0x01        ; V-blank interrupt only
        ldh     (0xFF), a
        xor     a
        ldh     (0x0F), a
        ei
; The game's work of a frame: a pass over 1 KiB of work RAM, then a halt.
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

; Each frame: the squares' duties move on, and the noise is retriggered,
; changing between its 15-bit and 7-bit modes every 16 frames.
tick:
        push    af
        push    hl
        ld      hl, #frames
        inc     (hl)
        ld      a, (hl)
        rrca
        rrca
        and     #0xC0
        ldh     (0x11), a
        xor     #0x40
        ldh     (0x16), a
        ld      a, (hl)
        and     #0x10
        rrca
        ldh     (0x22), a       ; bit 3: the 7-bit mode
        ld      a, #0x80        ; retriggered: a change of mode can lock the LFSR with all
        ldh     (0x23), a       ; its bits 1, and a trigger clears it
        pop     hl
        pop     af
        reti

        .area   RAM (ABS)
        .org    0xC000
frames: .ds     1
