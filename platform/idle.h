// Idle points: where a polling program lets the platform work.
//
// The programs poll in tight loops (key test, receive ring empty, tick count). Every such
// platform call is an idle point: it delivers pending emulated interrupts (when the program
// has interrupts enabled), serves the event loop, and lets the display back end present a
// changed screen (coalesced to about 60 updates per second).
//
// A poll that finds nothing counts as idle. After a short run of idle polls the host thread
// sleeps in the event loop until a descriptor (key, line byte) or a timer wakes it, or a
// short cap passes, so a program that polls and finds nothing costs almost no host CPU while
// a key or a line byte still wakes it within a millisecond. Under the virtual clock an idle
// poll moves virtual time forward a little instead, so no polling loop can stall a run.
#pragma once
#include <cstdint>

namespace pc {

// An explicit idle point: found_something=false means this poll found no work.
void idle_point(bool found_something = false);

// Tells the idle sleep not to sleep past when_us (for example the next tick boundary that a
// program polling the tick count is waiting for). Cleared after each sleep.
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
