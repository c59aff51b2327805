; The I/O registers of a monochrome unit as the boot program leaves them,
; their unused bits, the registers it lacks, and the joypad with both groups
; selected (run with the A button and Right held from the first frame: bit 0
; of each group low).

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

        .macro  READ address, value, code
        ldh     a, (address)
        CHECK   value, code
        .endm

        .macro  WRITE_READ address, written, value, code
        ld      a, #written
        ldh     (address), a
        ldh     a, (address)
        CHECK   value, code
        .endm

start:
        ; What the boot program left, saved before anything changes it: A in
        ; 0xFF90, DIV in 0xFF91, IF in 0xFF92; then F, B-L pushed below 0xFFFE.
        ldh     (0x90), a
        ldh     a, (0x04)
        ldh     (0x91), a
        ldh     a, (0x0F)
        ldh     (0x92), a
        ldh     a, (0x90)
        push    af
        push    bc
        push    de
        push    hl
        di
        ld      sp, #0xDFF0
        xor     a
        ldh     (0xF0), a

        READ    0x90, 0x01, 'a'
        READ    0xFC, 0xB0, 'f'
        READ    0xFB, 0x00, 'b'
        READ    0xFA, 0x13, 'c'
        READ    0xF9, 0x00, 'd'
        READ    0xF8, 0xD8, 'e'
        READ    0xF7, 0x01, 'h'
        READ    0xF6, 0x4D, 'l'
        READ    0x91, 0xAB, 'A'   ; DIV
        ldh     a, (0x92)
        and     #0xEF             ; the joypad's request of the held buttons aside
        CHECK   0xE1, 'B'         ; IF: V-blank pending, the upper bits 1
        READ    0x07, 0xF8, 'C'   ; TAC
        READ    0x02, 0x7E, 'D'   ; SC
        READ    0x46, 0xFF, 'E'   ; DMA
        READ    0x40, 0x91, 'F'   ; LCDC
        READ    0x47, 0xFC, 'G'   ; BGP
        ldh     a, (0xFF)
        CHECK   0x00, 'H'         ; IE
        READ    0x00, 0xCE, 'I'   ; P1: both groups selected, A and Right held

        ; Registers this unit lacks read 0xFF, and writes to them are lost.
        WRITE_READ 0x4D, 0x00, 0xFF, 'J'   ; KEY1, the Color's speed switch
        WRITE_READ 0x4F, 0x01, 0xFF, 'K'   ; VBK
        WRITE_READ 0x70, 0x02, 0xFF, 'L'   ; SVBK
        WRITE_READ 0x03, 0x00, 0xFF, 'M'
        WRITE_READ 0x7F, 0x00, 0xFF, 'N'

        ; SC: bits 1-6 read 1.
        WRITE_READ 0x02, 0x00, 0x7E, 'O'
        WRITE_READ 0x02, 0x01, 0x7F, 'P'
        WRITE_READ 0x02, 0x80, 0xFE, 'Q'
        xor     a
        ldh     (0x02), a
        WRITE_READ 0x07, 0x05, 0xFD, 'R'   ; TAC's upper bits
        xor     a
        ldh     (0x07), a

        ; The joypad: one group, the other, both (their AND), none.
        WRITE_READ 0x00, 0x10, 0xDE, 'S'   ; buttons: A
        WRITE_READ 0x00, 0x20, 0xEE, 'T'   ; directions: Right
        WRITE_READ 0x00, 0x00, 0xCE, 'U'
        WRITE_READ 0x00, 0x30, 0xFF, 'V'

        jp      finish
