// Clock: the one source of time for every program and emulated device.
//
// Two clocks exist; the platform picks one at start (PC_CLOCK=real|virtual, real by default):
//  - real: the host's monotonic clock; waits sleep the host CPU (through the event loop, so
//    that keys, line bytes and device timers are still served while a program waits);
//  - virtual: what the real clock would read on an infinitely fast machine. Time moves only
//    when the program waits: delay_ms(N) moves it by exactly N ms, a tick poll to the next
//    tick; key polls, screen writes and port accesses cost none. A program that does nothing
//    but poll moves it on to the next thing that can happen (idle.h). Timers due on the way
//    fire in order, so a 46-second wait costs nothing. The same key script gives the same run.
// delay_ms and bios_ticks are the program's waits and live beside the idle logic (idle.cpp);
// the time source itself depends on nothing else.
#pragma once
#include <cstdint>

namespace pc {

// Microseconds since the platform started, on the active clock.
uint64_t now_us();

// Millisecond delay of the console: waits ms milliseconds. Emulated interrupts, host input and
// device timers are served during the wait (interrupts when enabled).
void delay_ms(uint32_t ms);

// BIOS timer tick count (0040:006C): 18.2065 ticks per second since midnight of the time of day,
// wrapping to 0 after 0x1800B0 ticks (midnight). Reading it is an idle point.
uint32_t bios_ticks();
constexpr uint32_t ticks_per_day = 0x1800B0;

// DOS time of day (INT 21h function 2Ch).
struct TimeOfDay {
    uint8_t hour, minute, second, hundredths;
};
TimeOfDay time_of_day();
// DOS INT 21h function 2Dh: sets the time of day as it is now (the tick count follows).
void set_time_of_day(const TimeOfDay& time);

bool clock_is_virtual();
// Selects the clock; called once by platform start-up (tests may call it before start).
void clock_select_virtual(bool is_virtual);

} // namespace pc
