// The 16-bit arithmetic and the accumulator rotates on the machine's globals: the opcode table's
// entries.
#include "cpu/alu16.h"

#include "cpu/ops.h"

LUMACART_ON_GLOBALS(add_hl_bc)
LUMACART_ON_GLOBALS(add_hl_de)
LUMACART_ON_GLOBALS(add_hl_hl)
LUMACART_ON_GLOBALS(add_hl_sp)
LUMACART_ON_GLOBALS(add_sp_xx)
LUMACART_ON_GLOBALS(dec_bc)
LUMACART_ON_GLOBALS(dec_de)
LUMACART_ON_GLOBALS(dec_hl)
LUMACART_ON_GLOBALS(dec_sp)
LUMACART_ON_GLOBALS(inc_bc)
LUMACART_ON_GLOBALS(inc_de)
LUMACART_ON_GLOBALS(inc_hl)
LUMACART_ON_GLOBALS(inc_sp)
LUMACART_ON_GLOBALS(ld_hl_sp)
LUMACART_ON_GLOBALS(rla)
LUMACART_ON_GLOBALS(rlca)
LUMACART_ON_GLOBALS(rra)
LUMACART_ON_GLOBALS(rrca)
