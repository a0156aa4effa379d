// Idle points: where a polling program lets the platform work.
//
// The programs poll in tight loops (key test, receive ring empty, tick count). Every such
// platform call is an idle point: it delivers pending emulated interrupts (when the program
// has interrupts enabled), serves the event loop, and lets the display back end present a
// changed screen (coalesced to about 60 updates per second).
//
// A poll that finds nothing, after a previous poll with nothing in between (no drawing, no
// interrupt handler run, no time of its own spent), counts as idle. After a short run of idle
// polls the host sleeps until the next thing that can happen: a descriptor (key, line byte,
// signal), a timer (device timers, scripted keys and snapshots), an idle_wake_by limit, or a
// screen to present; with none of them the host sleeps until a descriptor is ready, with no
// periodic wake-up. A program waiting for a key costs no host CPU, and a key or line byte
// wakes it at once. On the virtual clock the same run of idle polls moves time to that next
// thing instead (by 1 ms when nothing at all is pending), so no polling loop can stall, and
// polls with work between them cost no virtual time (after 10,000 polls at one instant even
// those let time move on, so a loop that draws and polls without ever waiting cannot stall a
// run either).
//
// A program that finds work in its own data (bytes that an interrupt handler left in a ring)
// calls idle_point(true), so that the polls that follow are not taken for idle ones.
#pragma once
#include <cstdint>

namespace pc {

// An explicit idle point: found_something=false means this poll found no work.
void idle_point(bool found_something = false);

// Tells the idle sleeps not to sleep past when_us (for example the next tick boundary that a
// program polling the tick count is waiting for, or a deadline it checks). The earliest limit
// holds for every sleep, at whichever poll of the program's loop, until the clock reaches it;
// the sleep that reaches it is followed by a run of polls that do not sleep, so the program
// states its next limits first. On the real clock a limit already reached means "do not sleep
// at all" (for one sleep).
void idle_wake_by(uint64_t when_us);

// Serves the event loop once without sleeping and delivers interrupts (for use inside waits).
void service_now();

// One sleep of a program that waits for something with a deadline (a line byte, a key): serves
// the event loop, the host sleeping until a descriptor or timer callback has run (the interrupts
// it raised are delivered before the return), a key script's next key is due, or until_us
// (active clock) is reached. Returns true when a callback ran. Call it in a loop around the
// program's own test; it never polls, so a byte that arrives wakes the program at once.
bool wait_for_event(uint64_t until_us);

} // namespace pc
