; The sprite DMA. Started from high RAM, where the CPU waits: during the
; transfer OAM reads 0xFF and a read of work RAM (the bus the DMA holds) gives
; the byte the DMA moves; afterwards OAM holds the source page, and FF46 reads
; back what was written. A source page from 0xE0 up reads work RAM 0x2000 below.
; The transfer starts an M-cycle after the write, and a restarted one keeps
; OAM blocked meanwhile.

        .area   HOME (ABS)
        .org    0x0038
        jp      on_rst38
        .org    0x0100
        nop
        jp      start
        .org    0x0150
        .include "report.inc"

hram_code = 0xFF90

; Copied to 0xFF90: starts the DMA of page a, reads OAM's first byte into b
; and work RAM at 0xC000 into c right after the start, waits out the
; transfer, and reads OAM's first byte again into d.
dma_probe:
        ldh     (0x46), a
        nop
        nop
        ld      a, (0xFE00)
        ld      b, a
        ld      a, (0xC000)
        ld      c, a
        ld      a, #38
1$:     dec     a
        jr      nz, 1$
        ld      a, (0xFE00)
        ld      d, a
        ret
dma_probe_end:

        BEGIN
        ; The LCD off, so that OAM is the CPU's whenever no DMA runs.
1$:     ldh     a, (0x44)
        cp      #144
        jr      nz, 1$
        xor     a
        ldh     (0x40), a
        ld      hl, #dma_probe
        ld      de, #hram_code
        ld      b, #dma_probe_end - dma_probe
2$:     ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     b
        jr      nz, 2$

        ; Page 0xC1 holds 0x5A from 0xC100 on, 0xC000 holds 0x33, OAM 0x11.
        ld      hl, #0xC100
        ld      b, #0xA0
3$:     ld      a, #0x5A
        ld      (hl+), a
        dec     b
        jr      nz, 3$
        ld      a, #0x33
        ld      (0xC000), a
        ld      a, #0x11
        ld      (0xFE00), a

        ld      a, #0xC1
        call    hram_code
        ld      a, b
        CHECK   0xFF, 'A'       ; OAM blocked
        ld      a, c
        CHECK   0x5A, 'B'       ; work RAM's bus gives the DMA's byte
        ld      a, d
        CHECK   0x5A, 'C'       ; the copy done
        ldh     a, (0x46)
        CHECK   0xC1, 'D'

        ; A source from 0xE0: page 0xE1 reads 0xC100's bytes.
        ld      a, #0x11
        ld      (0xFE00), a
        ld      a, #0xE1
        call    hram_code
        ld      a, d
        CHECK   0x5A, 'E'
        ldh     a, (0x46)
        CHECK   0xE1, 'F'

        ; The byte after OAM's end reads 0 while OAM is free.
        ld      a, (0xFEA0)
        CHECK   0x00, 'G'

        ; LDH (0x46),A at 0xFDFE, in the echo area, and the next opcode
        ; fetched from OAM in the M-cycle after its write. With no transfer
        ; under way that fetch reads OAM's INC A, and the next, blocked, reads
        ; 0xFF: RST 38. During a transfer the first is RST 38 already. Both
        ; copy video memory's page 0x80, leaving the CPU the other bus, and
        ; its INC A to OAM.
        ld      a, #0x3C        ; inc a
        ld      (0x8000), a
        ld      (0xFE00), a
        ld      a, #0xE0        ; ldh (0x46), a
        ld      (0xFDFE), a
        ld      a, #0x46
        ld      (0xFDFF), a
        ld      hl, #4$
        ld      a, #0x80
        jp      0xFDFE
4$:     ldh     a, (0x93)
        CHECK   0x81, 'H'       ; INC A ran
        ld      hl, #5$
        ld      a, #0x80
        ldh     (0x46), a       ; a transfer under way
        nop
        nop
        jp      0xFDFE          ; restarted
5$:     ldh     a, (0x93)
        CHECK   0x80, 'I'       ; OAM blocked from the restart on

        jp      finish

; Keeps a in 0xFF93, waits out the transfer, drops the return address and
; goes on at hl.
on_rst38:
        ldh     (0x93), a
        ld      a, #50
1$:     dec     a
        jr      nz, 1$
        inc     sp
        inc     sp
        jp      (hl)
