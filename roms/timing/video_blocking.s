; Video memory as the CPU sees it while the LCD draws: VRAM reads 0xFF and
; drops writes in mode 3, OAM reads 0xFF in mode 2; in mode 0 and V-blank both
; are open. Each check waits for the mode by polling STAT, then reaches memory
; a few M-cycles later, well inside the mode.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

        ; Waits until STAT's mode bits read mode.
        .macro  WAIT_MODE mode, ?loop
loop:   ldh     a, (0x41)
        and     #0x03
        cp      #mode
        jr      nz, loop
        .endm

        .macro  WAIT_VBLANK, ?loop
loop:   ldh     a, (0x44)
        cp      #144
        jr      nz, loop
        .endm

        BEGIN
        WAIT_VBLANK
        ld      a, #0x5A
        ld      (0x8000), a
        ld      (0xFE00), a
        xor     a
        ld      (0x8001), a
        ld      (0x8002), a

        WAIT_MODE 0
        WAIT_MODE 3
        ld      a, (0x8000)
        CHECK   0xFF, 'a'          ; VRAM in mode 3
        ld      a, #0x77
        ld      (0x8001), a        ; dropped
        WAIT_MODE 0
        ld      a, (0x8000)
        CHECK   0x5A, 'b'          ; VRAM in mode 0
        ld      a, #0x66
        ld      (0x8002), a        ; kept
        WAIT_MODE 2
        ld      a, (0xFE00)
        CHECK   0xFF, 'c'          ; OAM in mode 2

        WAIT_VBLANK
        ld      a, (0x8001)
        CHECK   0x00, 'd'
        ld      a, (0x8002)
        CHECK   0x66, 'e'
        ld      a, (0x8000)
        CHECK   0x5A, 'f'          ; VRAM in V-blank
        jp      finish
