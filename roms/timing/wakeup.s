; The M-cycles of entering an interrupt and of waking from HALT, counted by
; TIMA. Each case arms the timer as timer_reload does: the TAC write is
; M-cycle 0, and TIMA steps in M-cycles 3, 7, 11, 15, ... Each comes as a pair
; one M-cycle apart that reads TIMA on either side of a step, so that the
; pair pins the M-cycle of the read. The timer's handler is JP (HL), to the
; case's own continuation, which drops the return address.

        .area   HOME (ABS)
        .org    0x0050
        jp      (hl)
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

; The timer off, TMA 0, TIMA tima, IF request, IE the timer's; then the
; counter cleared and TAC 0x05 written (M-cycle 0, the counter at 20).
        .macro  ARM tima, request
        xor     a
        ldh     (0x07), a
        ldh     (0x06), a
        ld      a, #tima
        ldh     (0x05), a
        ld      a, #request
        ldh     (0x0F), a
        ld      a, #0x04
        ldh     (0xFF), a
        xor     a
        ldh     (0x04), a
        ld      a, #0x05
        ldh     (0x07), a
        .endm

; The timer's request pending; nops, EI and NOP (M-cycles 1 to nops + 2), the
; dispatch in 5 M-cycles, JP (HL), and TIMA read in M-cycle nops + 11.
        .macro  DISPATCH nops, value, code, ?back
        ld      hl, #back
        ARM     0x00, 0x04
        .rept   nops
        nop
        .endm
        ei
        nop
        nop                     ; never reached: the dispatch comes first
back:   ldh     a, (0x05)
        inc     sp
        inc     sp
        CHECK   value, code
        .endm

; EI and HALT in M-cycles 1 and 2; TIMA overflows from 0xFE in M-cycle 7 and
; requests the interrupt in 8, at whose end the CPU wakes; the dispatch in
; M-cycles 9 to 13, JP (HL), nops, and TIMA read in M-cycle nops + 17.
        .macro  HALT_IME1 nops, value, code, ?back
        ld      hl, #back
        ARM     0xFE, 0x00
        ei
        halt
        nop                     ; never reached: the dispatch comes first
back:
        .rept   nops
        nop
        .endm
        ldh     a, (0x05)
        inc     sp
        inc     sp
        CHECK   value, code
        .endm

; HALT in M-cycle 1 with ime clear; the request in 8 wakes the CPU at its end,
; the next instruction is fetched in 9, and after nops TIMA is read in
; M-cycle nops + 11.
        .macro  HALT_IME0 nops, value, code
        ARM     0xFE, 0x00
        halt
        .rept   nops
        nop
        .endm
        ldh     a, (0x05)
        CHECK   value, code
        .endm

        BEGIN
        DISPATCH  3, 3, 'A'     ; M-cycle 14
        DISPATCH  4, 4, 'B'     ; 15: TIMA's step
        HALT_IME1 1, 2, 'C'     ; 18 (TIMA from 0 in 8, stepping in 11, 15, 19)
        HALT_IME1 2, 3, 'D'     ; 19
        HALT_IME0 3, 1, 'E'     ; 14
        HALT_IME0 4, 2, 'F'     ; 15
        xor     a
        ldh     (0xFF), a       ; nothing to wake the final HALT
        ldh     (0x07), a
        jp      finish
