; TIMA's overflow, M-cycle by M-cycle. The timer is armed with TIMA = 0xFF,
; TMA = 0x42 and the counter cleared, then TAC = 0x05 (a step every 4
; M-cycles) is written: that write is M-cycle 0 of each case, and TIMA
; overflows in M-cycle 3. It reads 0 there, TMA from M-cycle 4, which also
; requests the timer interrupt. Each case reads or writes TIMA or TMA a number
; of M-cycles after the TAC write. Then the monochrome unit's extra steps: a
; DIV write, or the timer turned off, while the selected bit is set.

        .area   HOME (ABS)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

        .macro  ARM tima
        xor     a
        ldh     (0x07), a
        ld      a, #0x42
        ldh     (0x06), a
        ld      a, #tima
        ldh     (0x05), a
        xor     a
        ldh     (0x0F), a
        ldh     (0x04), a
        ld      a, #0x05
        ldh     (0x07), a       ; M-cycle 0, the counter at 20
        .endm

; TIMA read 3 + nops M-cycles after the TAC write (ldh a,(n) reads in its third).
        .macro  READ_AT nops, value, code
        ARM     0xFF
        .rept   nops
        nop
        .endm
        ldh     a, (0x05)
        CHECK   value, code
        .endm

; b written to (hl) 2 + nops M-cycles after the TAC write.
        .macro  WRITE_AT nops
        ARM     0xFF
        .rept   nops
        nop
        .endm
        ld      (hl), b
        .endm

        BEGIN
        ARM     0xFE
        ldh     a, (0x05)
        CHECK   0xFF, 'A'       ; M-cycle 3: stepped once from 0xFE
        READ_AT 0, 0x00, 'B'    ; 3: overflowed, reads 0
        READ_AT 1, 0x42, 'C'    ; 4: TMA loaded
        READ_AT 2, 0x42, 'D'

        ; IF's timer bit: clear in the M-cycle TIMA reads 0, set from the next.
        ARM     0xFF
        ldh     a, (0x0F)
        and     #0x04
        CHECK   0x00, 'E'
        ARM     0xFF
        nop
        ldh     a, (0x0F)
        and     #0x04
        CHECK   0x04, 'F'

        ; Writing TIMA in the M-cycle it reads 0 cancels the reload and the request.
        ld      hl, #0xFF05
        ld      b, #0x17
        WRITE_AT 1
        ldh     a, (0x05)
        CHECK   0x17, 'G'
        ldh     a, (0x0F)
        and     #0x04
        CHECK   0x00, 'H'

        ; Writing TIMA in the next M-cycle is lost: TMA's copy wins (and has
        ; stepped once more by M-cycle 7, where the read is).
        WRITE_AT 2
        ldh     a, (0x05)
        CHECK   0x43, 'I'

        ; Writing TMA in that M-cycle: the new value goes into TIMA too.
        ld      hl, #0xFF06
        ld      b, #0x99
        WRITE_AT 2
        ldh     a, (0x05)
        CHECK   0x9A, 'J'

        ; With TAC = 0x04, a DIV write while bit 9 is set steps TIMA, one
        ; while it is clear does not; so does turning the timer off.
        ld      a, #0x04
        ldh     (0x07), a
        xor     a
        ldh     (0x04), a
        ldh     (0x05), a
        ldh     (0x04), a
        ldh     a, (0x05)
        CHECK   0x00, 'K'
        xor     a
        ldh     (0x04), a
        ldh     (0x05), a
        call    bit9_set
        xor     a
        ldh     (0x04), a
        ldh     a, (0x05)
        CHECK   0x01, 'L'
        ld      a, #0x04
        ldh     (0x07), a
        xor     a
        ldh     (0x04), a
        ldh     (0x05), a
        call    bit9_set
        xor     a
        ldh     (0x07), a
        ldh     a, (0x05)
        CHECK   0x01, 'M'

        jp      finish

; From a cleared counter to past 512 but short of 1024: TAC 0x04's bit 9 set.
bit9_set:
        ld      b, #40
1$:     dec     b
        jr      nz, 1$
        ret
