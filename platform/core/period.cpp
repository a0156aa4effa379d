// The period machine's time (period.h): charges owed, waited out in lumps. A wait that ends late
// (the host slept too long, or presenting the screen inside the wait took longer than the wait)
// leaves a credit that shortens the next waits, and so does the time of presents made between
// the waits, so host overhead does not slow the pace down; the program's own time outside the
// waits (its pauses) is never credit. On the real clock the lumps grow while no timer is due,
// and a pause of the program takes what is owed into its own sleep (period.h).
#include "platform/period.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"

namespace pc {
namespace {

// Credit beyond this is dropped: after a stall (a stopped process, a window being dragged) the
// work is not made up in a rush.
constexpr uint64_t credit_cap_us = 50'000;

uint64_t owed_ns = 0;
uint64_t credit_us = 0;
uint64_t presenting_seen_us = 0; // present_host_us() when the last wait ended

// Takes the owed time (whole microseconds) off the books and returns what is left of it to wait
// after the credit. Presents between the waits (at the program's key polls) were host time too.
uint64_t take_owed_less_credit_us() {
    uint64_t owed_us = owed_ns / 1000;
    owed_ns %= 1000;
    credit_us = std::min(credit_cap_us, credit_us + present_host_us() - presenting_seen_us);
    presenting_seen_us = present_host_us();
    uint64_t used = std::min(credit_us, owed_us);
    credit_us -= used;
    return owed_us - used;
}

void pay_owed() {
    const uint64_t wait = take_owed_less_credit_us();
    uint64_t now = now_us();
    const uint64_t until = now + wait;
    while (now < until) {
        // Draw what the work drew before sleeping on it; presents stay coalesced to ~60/s.
        present_for_wait(until - now);
        run_events(std::min<uint64_t>(until - now, 16'000));
        deliver_interrupts();
        now = now_us();
    }
    credit_us = std::min(credit_cap_us, credit_us + (now - std::min(now, until)));
    presenting_seen_us = present_host_us();
}

// Has the owed time reached the end of a lump? The virtual clock waits at every period_lump_us,
// so virtual times stay those of the smallest lump. The real clock defers the wait while no
// timer is due before the owed time has passed (up to period_lump_max_us), so one wake-up serves
// the work of a frame: the present due within the wait is made at its start
// (present_for_wait), and host input reaches the program at most a lump later.
bool lump_owed() {
    if (owed_ns < period::period_lump_us * 1000) return false;
    if (clock_is_virtual()) return true;
    const uint64_t owed_us = owed_ns / 1000;
    return owed_us >= std::min(period::period_lump_max_us, next_timer_in_us());
}

} // namespace

uint64_t period_take_owed_us() {
    return clock_is_virtual() ? 0 : take_owed_less_credit_us();
}

void period_reset() {
    owed_ns = 0;
    credit_us = 0;
    presenting_seen_us = present_host_us();
}

void period_spend_ns(uint64_t ns) {
    owed_ns += ns;
    if (lump_owed()) pay_owed();
}

void period_settle() {
    if (owed_ns >= 1000) pay_owed();
}

} // namespace pc
