; The floor cartridge: the LCD on and the CPU doing nothing but NOPs, so a
; frame is the most instructions it can hold and all of its cost is the
; machinery of fetch, dispatch, timers and LCD, plus the background's drawing.
        .area   FLOOR (ABS)

        .org    0x0100
        nop
        jp      start

        .org    0x0150
start:
        di
        ld      a, #0x91        ; LCD on, tile data at 0x8000, background on
        ldh     (0x40), a
loop:
        .rept   1024
        nop
        .endm
        jp      loop
