; The STAT interrupt line: its sources (modes 0, 1 and 2, LY=LYC) are ORed
; into one line, and the interrupt is requested when the line rises, not
; while it stays high. Each case selects sources while the LCD is in mode 3
; (a source of none of them, so that the write itself requests nothing),
; clears IF at a moment of the case, and later looks at IF's bit 1. The
; mode 2 source is also on for line 144's first dots, and LY=LYC compares
; 0 on line 153 from a few dots into it, LY reading 0 there.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "../timing/report.inc"

        .macro  WAIT_LINE line, ?loop
loop:   ldh     a, (0x44)
        cp      #line
        jr      nz, loop
        .endm

        .macro  WAIT_MODE mode, ?loop
loop:   ldh     a, (0x41)
        and     #0x03
        cp      #mode
        jr      nz, loop
        .endm

        .macro  SELECT sources
        ld      a, #sources
        ldh     (0x41), a
        .endm

        .macro  CLEAR_IF
        xor     a
        ldh     (0x0F), a
        .endm

        .macro  STAT_REQUESTED value, code
        ldh     a, (0x0F)
        and     #0x02
        CHECK   value, code
        .endm

        BEGIN
        xor     a
        ldh     (0xFF), a
        ld      a, #153         ; LYC on a line no case looks at
        ldh     (0x45), a

        ; Mode 0 alone: requested as mode 0 starts.
        WAIT_LINE 40
        WAIT_MODE 3
        SELECT  0x08
        CLEAR_IF
        WAIT_MODE 0
        STAT_REQUESTED 2, 'a'

        ; LY=LYC and mode 0: high from dot 4 of line 41, mode 0 adds no rise;
        ; on line 42 the line is low until mode 0.
        ld      a, #41
        ldh     (0x45), a
        WAIT_LINE 41
        WAIT_MODE 3
        SELECT  0x48
        CLEAR_IF
        WAIT_MODE 0
        STAT_REQUESTED 0, 'b'
        WAIT_LINE 42
        WAIT_MODE 3
        CLEAR_IF
        WAIT_MODE 0
        STAT_REQUESTED 2, 'c'
        ld      a, #153
        ldh     (0x45), a

        ; Modes 0 and 2: from mode 0 into the next line's mode 2 the line
        ; stays high; after mode 3 it rises again.
        WAIT_LINE 50
        WAIT_MODE 3
        SELECT  0x28
        WAIT_MODE 0
        CLEAR_IF
        WAIT_LINE 51
        WAIT_MODE 3
        STAT_REQUESTED 0, 'd'
        CLEAR_IF
        WAIT_MODE 0
        STAT_REQUESTED 2, 'e'

        ; Mode 2 alone: requested as the next line starts.
        WAIT_LINE 60
        WAIT_MODE 3
        SELECT  0x20
        WAIT_MODE 0
        CLEAR_IF
        WAIT_LINE 61
        WAIT_MODE 3
        STAT_REQUESTED 2, 'f'

        ; V-blank: one rise at line 144, none after.
        WAIT_LINE 143
        WAIT_MODE 3
        SELECT  0x10
        CLEAR_IF
        WAIT_LINE 144
        ldh     a, (0x0F)
        and     #0x03
        CHECK   3, 'g'          ; the V-blank interrupt and the STAT line's
        CLEAR_IF
        WAIT_LINE 146
        STAT_REQUESTED 0, 'h'

        ; Mode 2 alone at line 144: its first dots; nothing more in V-blank,
        ; until line 0.
        WAIT_LINE 143
        WAIT_MODE 3
        SELECT  0x20
        WAIT_MODE 0
        CLEAR_IF
        WAIT_LINE 144
        nop
        nop
        STAT_REQUESTED 2, 'i'
        CLEAR_IF
        WAIT_LINE 150
        STAT_REQUESTED 0, 'j'
        WAIT_MODE 2             ; line 0's OAM scan requests again
        STAT_REQUESTED 2, 'n'

        ; LY=LYC with LYC 0: requested on line 153, once LY reads 0 there,
        ; and no new rise when line 0 starts.
        WAIT_LINE 143
        WAIT_MODE 3
        SELECT  0x40
        xor     a
        ldh     (0x45), a
        WAIT_LINE 152
        CLEAR_IF
        WAIT_LINE 0
        nop
        nop
        nop
        nop
        STAT_REQUESTED 2, 'k'
        ldh     a, (0x41)
        and     #0x03
        CHECK   1, 'l'          ; still in V-blank: line 153
        CLEAR_IF
        WAIT_MODE 2
        WAIT_MODE 3
        STAT_REQUESTED 0, 'm'
        jp      finish
