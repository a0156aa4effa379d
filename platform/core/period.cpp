// The period machine's time (period.h): charges owed, waited out in lumps against a running
// target so that the host's sleep overshoot does not slow the pace down.
#include "platform/period.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/display/display.h"

namespace pc {
namespace {

uint64_t owed_ns = 0;
// Where the period machine's time stands on the active clock: the end of the last lump paid.
uint64_t machine_us = 0;

void pay_owed() {
    uint64_t owed_us = owed_ns / 1000;
    owed_ns %= 1000;
    uint64_t now = now_us();
    // Credit for sleeping too long covers at most one lump: time that passed while the program
    // did something else (a pause of its own, a wait for a key) is no credit for the work.
    if (machine_us + period::period_lump_us < now) machine_us = now;
    machine_us += owed_us;
    while (now < machine_us) {
        // Draw what the work drew before sleeping on it; presents stay coalesced to ~60/s.
        display_refresh();
        run_events(std::min<uint64_t>(machine_us - now, 16'000));
        deliver_interrupts();
        now = now_us();
    }
}

} // namespace

void period_spend_ns(uint64_t ns) {
    owed_ns += ns;
    if (owed_ns >= period::period_lump_us * 1000) pay_owed();
}

void period_settle() {
    if (owed_ns >= 1000) pay_owed();
}

} // namespace pc
