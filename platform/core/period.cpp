// The period machine's time (period.h): charges owed, waited out in lumps. A wait that ends late
// (the host slept too long, or presenting the screen inside the wait took longer than the wait)
// leaves a credit that shortens the next waits, and so does the time of presents made between
// the waits, so host overhead does not slow the pace down; the program's own time outside the
// waits (its pauses) is never credit.
#include "platform/period.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/display/display.h"

namespace pc {
namespace {

// Credit beyond this is dropped: after a stall (a stopped process, a window being dragged) the
// work is not made up in a rush.
constexpr uint64_t credit_cap_us = 50'000;

uint64_t owed_ns = 0;
uint64_t credit_us = 0;
uint64_t presenting_seen_us = 0; // display_presenting_us() when the last wait ended

void pay_owed() {
    uint64_t owed_us = owed_ns / 1000;
    owed_ns %= 1000;
    // Presents between the waits (at the program's key polls) were host time too.
    credit_us = std::min(credit_cap_us, credit_us + display_presenting_us() - presenting_seen_us);
    uint64_t used = std::min(credit_us, owed_us);
    credit_us -= used;
    uint64_t now = now_us();
    const uint64_t until = now + (owed_us - used);
    while (now < until) {
        // Draw what the work drew before sleeping on it; presents stay coalesced to ~60/s.
        display_refresh();
        run_events(std::min<uint64_t>(until - now, 16'000));
        deliver_interrupts();
        now = now_us();
    }
    credit_us = std::min(credit_cap_us, credit_us + (now - std::min(now, until)));
    presenting_seen_us = display_presenting_us();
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
