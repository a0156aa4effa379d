// Idle points: interrupts, events and display refresh for polling programs, and the host sleep
// (real clock) or the small step of virtual time (virtual clock) after a run of empty polls.
//
// On the real clock a poll only counts as empty when the program is really just polling: it
// found nothing, the screen did not change since the previous poll, and the previous poll was
// moments ago. A program that works between its polls (draws, computes, waits its own pauses)
// is never slowed down by an idle sleep.
#include "platform/idle.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/display/display.h"
#include "platform/video.h"

namespace pc {
namespace {

// Empty polls in a row before the host sleeps (real) or virtual time steps (virtual).
constexpr int real_spin_polls = 16;
constexpr int virtual_spin_polls = 4;
constexpr uint64_t virtual_idle_step_us = 1000;
constexpr uint64_t virtual_idle_step_max_us = 100'000;
// Between sleeps, polls look at the descriptors at most this often.
constexpr uint64_t spin_service_interval_us = 50;
// A gap this long since the previous poll means the program was busy in between.
constexpr uint64_t busy_gap_us = 1000;

int empty_polls = 0;
uint64_t wake_by_us = UINT64_MAX;
uint64_t last_service_us = 0;
uint64_t last_poll_end_us = 0;
uint64_t last_generation = 0;

// Real clock: did the program do something since its previous poll?
bool busy_since_last_poll(uint64_t now) {
    uint64_t generation = video_generation();
    bool drew = generation != last_generation;
    last_generation = generation;
    return drew || now - last_poll_end_us > busy_gap_us;
}

} // namespace

void idle_wake_by(uint64_t when_us) {
    wake_by_us = std::min(wake_by_us, when_us);
}

uint64_t idle_take_wake_by() {
    uint64_t w = wake_by_us;
    wake_by_us = UINT64_MAX;
    return w;
}

void service_now() {
    deliver_interrupts();
    if (run_events(0)) deliver_interrupts();
    last_service_us = now_us();
}

void idle_point(bool found_something) {
    deliver_interrupts();
    uint64_t now = now_us();
    bool ran = false;
    if (clock_is_virtual()) {
        // Virtual time moves only here and in waits: every few empty polls let a little pass.
        if (found_something) {
            empty_polls = 0;
            ran = run_events(0);
        } else if (++empty_polls >= virtual_spin_polls) {
            empty_polls = 0;
            uint64_t wake = idle_take_wake_by();
            uint64_t step = virtual_idle_step_us;
            if (wake != UINT64_MAX && wake > now)
                step = std::min(wake - now, virtual_idle_step_max_us);
            ran = run_events(step);
        } else {
            ran = run_events(0);
        }
    } else {
        bool busy = busy_since_last_poll(now);
        if (found_something || busy) {
            empty_polls = 0;
            if (found_something || now - last_service_us >= spin_service_interval_us) {
                ran = run_events(0);
                last_service_us = now;
            }
        } else if (++empty_polls >= real_spin_polls) {
            // Sleep until a descriptor or timer wakes us, or the cap passes. Stay in this state:
            // every further empty poll sleeps again until a poll finds work.
            empty_polls = real_spin_polls;
            display_refresh();
            uint64_t wait = std::min(idle_sleep_cap_us, display_present_due_in_us());
            uint64_t wake = idle_take_wake_by();
            if (wake != UINT64_MAX) wait = wake > now ? std::min(wait, wake - now) : 0;
            ran = run_events(wait);
            last_service_us = now_us();
        } else if (now - last_service_us >= spin_service_interval_us) {
            ran = run_events(0);
            last_service_us = now;
        }
    }
    if (ran) {
        empty_polls = 0;
        deliver_interrupts();
    }
    display_refresh();
    last_poll_end_us = now_us();
}

} // namespace pc
