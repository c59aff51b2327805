/*
 * Holds the single definitions of the machine's shared state.
 */
#include "base/clock.h"
#include "base/hardware.h"
#include "base/ram.h"

int64_t CicleCounter = 0;
int64_t cicles_op = 0;
int64_t ciclesThisUpdate = 0;
int64_t ciclesToDiv = 0;
int64_t tfreq = 0;

uint8_t ram[0x10000];

// Every switch starts false, equal to kBasicHardware.
Hardware hardware;
