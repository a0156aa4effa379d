// The run time's pseudo-random draw, shared by the programs that place or draw things at random.
//
// A 32-bit state that is 0 when the program starts and is never seeded from the clock. Each
// draw sets state := state * 134775813 + 1 (modulo 2^32) and yields (state div 65536) mod n,
// or 0 when n is 0. Every run therefore produces the same sequence.
#pragma once
#include <cstdint>

namespace pc {

// One draw in 0 .. n - 1 (0 when n is 0). Advances the state even when n is 0.
uint16_t random_draw(uint16_t n);

// The state itself, for tests and for programs that need to restart the sequence.
uint32_t random_state();
void random_set_state(uint32_t state);

} // namespace pc
