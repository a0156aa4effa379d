// Idle points and waits: interrupts, events and display refresh for polling programs, the
// program's delays and tick polls, and what happens when a program is only polling: the host
// sleeps (real clock) or time moves on to the next thing that can happen (virtual clock).
//
// A poll counts as empty only when the program is really just polling: it found nothing and
// did nothing since its previous poll (no drawing; on the real clock the previous poll was
// moments ago, on the virtual clock no time passed since it). A program that works between its
// polls (draws, computes, waits its own pauses) is never slowed down by an idle sleep, and on
// the virtual clock its polls cost no time at all.
#include <algorithm>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/idle.h"
#include "platform/video.h"

namespace pc {
namespace {

// Empty polls in a row before the host sleeps (real) or virtual time moves (virtual): two
// passes of a loop that polls two things. More only spins: the sleep ends at the next event.
constexpr int real_spin_polls = 4;
constexpr int virtual_spin_polls = 4;
// Virtual clock: a program that only polls while nothing at all is pending (no timer, no limit,
// no screen to present) still sees time move, by this much every few polls.
constexpr uint64_t virtual_idle_step_us = 1000;
// Virtual clock: polls in a row at one instant after which even a program that works between
// them (draws and polls, with no wait and no cost of its own) lets time move on: on an
// infinitely fast machine it would spin for ever at that instant.
constexpr int virtual_instant_polls_max = 10'000;
// Between sleeps, polls look at the descriptors at most this often.
constexpr uint64_t spin_service_interval_us = 50;
// A gap this long since the previous poll means the program was busy in between.
constexpr uint64_t busy_gap_us = 1000;

int empty_polls = 0;
uint64_t wake_by_us = UINT64_MAX;
uint64_t last_service_us = 0;
uint64_t last_poll_end_us = 0;
uint64_t last_generation = 0;
uint32_t last_ticks_read = UINT32_MAX;
uint64_t handlers_mark = 0; // handlers run when the previous poll began
int instant_polls = 0;      // virtual clock: polls in a row at this instant

// Did the program do something since its previous poll? Drawing, and an interrupt handler that
// ran during that poll or since, always count; on the real clock also a pause of its own (or
// work that took time), on the virtual clock any time that passed.
bool busy_since_last_poll(uint64_t now) {
    uint64_t generation = video_generation();
    bool drew = generation != last_generation || cpu_handlers_run() != handlers_mark;
    last_generation = generation;
    handlers_mark = cpu_handlers_run();
    if (clock_is_virtual()) return drew || now != last_poll_end_us;
    return drew || now - last_poll_end_us > busy_gap_us;
}

// The longest an idle poll may sleep: up to a wake-by limit or a screen to present (the event
// loop adds the timers and watched descriptors). UINT64_MAX: no limit. Presents what is due.
uint64_t idle_wait_limit(uint64_t now) {
    uint64_t wait = present_before_sleep();
    uint64_t wake = idle_wake_by_limit(now);
    if (wake != UINT64_MAX) {
        if (wake > now)
            wait = std::min(wait, wake - now);
        else if (!clock_is_virtual())
            wait = 0;
        // On the virtual clock a limit that has already passed cannot hold time still: a loop
        // that only polls would never see anything change.
    }
    return wait;
}

} // namespace

void idle_wake_by(uint64_t when_us) {
    wake_by_us = std::min(wake_by_us, when_us);
}

uint64_t idle_wake_by_limit(uint64_t now) {
    uint64_t w = wake_by_us;
    if (w <= now) wake_by_us = UINT64_MAX;
    return w;
}

bool idle_wake_by_reached() {
    if (wake_by_us > now_us()) return false;
    wake_by_us = UINT64_MAX;
    return true;
}

void idle_reset() {
    wake_by_us = UINT64_MAX;
    empty_polls = 0;
}

void service_now() {
    deliver_interrupts();
    if (run_events(0)) deliver_interrupts();
    last_service_us = now_us();
}

void idle_point(bool found_something) {
    deliver_interrupts();
    const bool is_virtual = clock_is_virtual();
    // One clock reading serves the whole poll, read again only after the event loop ran (it may
    // have slept, or moved virtual time) or a present was made.
    uint64_t now = now_us();
    bool served = false;
    bool ran = false;
    bool busy = busy_since_last_poll(now);
    if (is_virtual) {
        instant_polls = now == last_poll_end_us ? instant_polls + 1 : 0;
        if (instant_polls >= virtual_instant_polls_max) busy = false;
    }
    if (found_something || busy) {
        empty_polls = 0;
        // A program working through a burst (bytes a handler left in a ring) looks at the
        // descriptors at the same pace as one that spins: at most every 50 us.
        if (is_virtual || now - last_service_us >= spin_service_interval_us) {
            ran = run_events(0);
            served = true;
            last_service_us = now;
        }
    } else if (++empty_polls >= (is_virtual ? virtual_spin_polls : real_spin_polls)) {
        // Only polling: sleep (or move virtual time) until a descriptor, a timer, a wake-by
        // limit or a screen to present. On the real clock stay in this state, so every further
        // empty poll sleeps again until a poll finds work.
        empty_polls = is_virtual ? 0 : real_spin_polls;
        uint64_t limit = idle_wait_limit(now);
        if (is_virtual && limit == UINT64_MAX && next_timer_in_us() == UINT64_MAX)
            limit = virtual_idle_step_us;
        ran = run_events(limit);
        // What the wake-up brought is presented once the program has drawn it.
        present_woke();
        // The moment a poll of the program waited for has come: its next polls see it, and
        // state their further limits, before the host sleeps again.
        if (idle_wake_by_reached()) empty_polls = 0;
        now = now_us();
        last_service_us = now;
    } else if (is_virtual || now - last_service_us >= spin_service_interval_us) {
        ran = run_events(0);
        served = true;
        last_service_us = now;
    }
    if (ran) {
        empty_polls = 0;
        deliver_interrupts();
    }
    if (served) now = now_us();
    const uint64_t presenting = present_host_us();
    present_at_work(now);
    last_poll_end_us = present_host_us() != presenting ? now_us() : now;
}

void idle_wait_until(uint64_t when_us) {
    deliver_interrupts();
    for (;;) {
        uint64_t now = now_us();
        if (now >= when_us) break;
        // Show what was drawn before the wait (a box held on screen for a pause) instead of
        // after it; a present held back by the coalescing ends the sleep when it is due.
        present_for_wait(when_us - now);
        run_events(std::min(when_us - now, present_due_in_us()));
        deliver_interrupts();
    }
}

void delay_ms(uint32_t ms) {
    // On the real clock the period machine's time owed by the work before the pause passes in
    // the same sleep: one wake-up, the same end.
    idle_wait_until(now_us() + uint64_t(ms) * 1000 + period_take_owed_us());
    // Even a zero delay lets host input and device timers in.
    if (ms == 0) service_now();
}

uint32_t bios_ticks() {
    uint32_t ticks = clock_ticks();
    bool changed = ticks != last_ticks_read;
    last_ticks_read = ticks;
    // Whoever polls the count waits for the next tick: do not sleep past it.
    if (!changed) idle_wake_by(clock_next_tick_us());
    idle_point(changed);
    // Idle time may have crossed a tick; report the count as it is now.
    ticks = clock_ticks();
    last_ticks_read = ticks;
    bios_ticks_refresh();
    return ticks;
}

} // namespace pc
