; EI's delay, RETI, the halt bug and the interrupt dispatch, each case with
; the timer's request pending in IF and enabled in IE. The timer handler
; records b in c and counts its entries in 0xFF81; with 0xFF83 set it
; requests the timer again on its first entry and returns with RETI.

        .area   HOME (ABS)
        .org    0x0000
        jp      at_zero
        .org    0x0050
        jp      on_timer
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

on_timer:
        ld      c, b
        ldh     a, (0x81)
        inc     a
        ldh     (0x81), a
        ld      d, a
        ldh     a, (0x83)
        or      a
        ret     z
        ld      a, d
        cp      #1
        jr      nz, 1$
        ld      a, #0x04
        ldh     (0x0F), a
1$:     reti

; The timer's request pending and enabled, nothing counted, b = 0, c = 0xFF.
pending:
        xor     a
        ldh     (0x81), a
        ld      b, a
        ld      c, #0xFF
        ld      a, #0x04
        ldh     (0xFF), a
        ldh     (0x0F), a
        ret

        BEGIN
        xor     a
        ldh     (0x83), a

        ; EI takes effect after the next instruction: one inc b runs first.
        call    pending
        ei
        inc     b
        inc     b
        di
        ld      a, c
        CHECK   1, 'A'
        ld      a, b
        CHECK   2, 'B'

        ; EI then DI: nothing is entered.
        call    pending
        ei
        di
        nop
        ld      a, c
        CHECK   0xFF, 'C'
        ldh     a, (0x0F)
        and     #0x1F
        CHECK   0x04, 'D'

        ; RETI enables at once: the request made in the handler is entered
        ; again before the instruction at the return address.
        ld      a, #1
        ldh     (0x83), a
        call    pending
        ei
        nop
        inc     b
        di
        ld      a, c
        CHECK   0, 'E'
        ldh     a, (0x81)
        CHECK   2, 'F'
        xor     a
        ldh     (0x83), a

        ; HALT with ime clear and a request pending: no halt, and the byte
        ; after it is read twice.
        call    pending
        halt
        inc     b
        ld      a, b
        CHECK   2, 'G'
        ldh     a, (0x81)
        CHECK   0, 'H'

        ; IF's upper bits read 1.
        xor     a
        ldh     (0x0F), a
        ldh     a, (0x0F)
        CHECK   0xE0, 'I'

        ; A dispatch whose push of pc's high byte lands in IE (sp = 0):
        ; IE is read after that push, the timer is no longer enabled, and the
        ; CPU goes to 0x0000 with the request left in IF.
        call    pending
        jp      cancel
back:
        ldh     a, (0xFF)
        CHECK   0x10, 'J'
        ldh     a, (0x0F)
        and     #0x1F
        CHECK   0x04, 'K'
        ldh     a, (0x81)
        CHECK   0, 'L'

        jp      finish

at_zero:
        ld      sp, #0xDFF0
        jp      back

        .org    0x1000
cancel:
        ld      sp, #0x0000
        ei
        nop
        nop                     ; never reached: the dispatch comes first
        jp      finish
