// The event wait of programs that wait for input with a deadline: the host sleeps in the event
// loop instead of the program polling.
#include <algorithm>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/idle.h"

namespace pc {

bool wait_for_event(uint64_t until_us) {
    deliver_interrupts();
    uint64_t now = now_us();
    uint64_t wait = until_us > now ? until_us - now : 0;
    // Show what was drawn before the wait; a present held back by the coalescing ends the
    // sleep when it falls due.
    present_refresh();
    wait = std::min(wait, present_due_in_us());
    uint64_t wake = idle_wake_by_limit(now);
    if (wake != UINT64_MAX) wait = wake > now ? std::min(wait, wake - now) : 0;
    bool ran = run_events(wait);
    idle_wake_by_reached();
    deliver_interrupts();
    return ran;
}

} // namespace pc
