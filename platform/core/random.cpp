// The shared pseudo-random draw (see random.h).
#include "platform/random.h"

namespace pc {

namespace {
uint32_t state = 0;
}

uint16_t random_draw(uint16_t n) {
    state = state * 134775813u + 1u;
    if (n == 0) return 0;
    return uint16_t((state >> 16) % n);
}

uint32_t random_state() {
    return state;
}

void random_set_state(uint32_t value) {
    state = value;
}

} // namespace pc
