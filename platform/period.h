// The period machine: what work cost on the PC these programs were written for, stated in one
// place, and the wait that lets that time pass on the platform clock.
//
// The host is thousands of times faster than an AT-class PC. A program whose pace came only from
// how long the machine took for its work (a drawing loop without pauses) would race on the host.
// The platform charges the period machine's time for such work and lets it pass on the active
// clock: on the real clock the host sleeps (no spinning); on the virtual clock time jumps. The
// same charges give the same pace on both clocks, so tests can count passes by time.
//
// Charges are made in small amounts (one drawing call) and waited out in lumps of
// period_lump_us. The virtual clock keeps to those lumps exactly. On the real clock a lump grows
// while no timer is due before the work's time has passed, up to period_lump_max_us, and the
// time owed when the program pauses (delay_ms) passes in the pause's own sleep: the work of a
// frame is then one sleep, not eight (a present due within it is made at its start). A wait
// that ends late (the host overslept, or presenting the screen inside the wait took longer)
// shortens the next ones, so host overhead does not slow the pace: over a second the work takes
// its charged time to within one lump. Time the program spends outside these waits (its own
// pauses) is never counted against the work.
#pragma once
#include <cstdint>

namespace pc {
namespace period {

// Drawing through the BGI layer (bgi.h) on an 8 MHz AT with an EGA or VGA: entering a drawing
// call (argument checks, clipping set-up, selecting the planes), one pixel of a line, circle or
// text glyph written (address, bit mask, read-modify-write of the planes), and one pixel of a
// filled bar (written a byte, eight pixels, at a time).
constexpr uint64_t bgi_call_ns = 200'000;
constexpr uint64_t bgi_pixel_ns = 15'000;
constexpr uint64_t bgi_fill_pixel_ns = 250;

// Work timed by the processor in walkshow, on the PC/XT with CGA it was written for (an 8088 at
// 4.77 MHz running compiled code): one pass of an empty counting loop (inc, cmp, jump on a word
// in memory: about 33 clocks), and one byte moved to or cleared in CGA memory through far
// pointers and the row tables, with the adapter's wait states (about 190 clocks). With these a
// whole-screen wipe of 16000 bytes takes about 0.65 s and the dissolve about 0.65 s.
constexpr uint64_t empty_pass_ns = 7'000;
constexpr uint64_t cga_byte_ns = 40'000;

constexpr uint64_t period_lump_us = 2'000;
constexpr uint64_t period_lump_max_us = 16'000;

} // namespace period

// Charges ns nanoseconds of period-machine time. Returns at once while less than a lump is owed;
// otherwise waits until the owed time has passed on the active clock. Emulated interrupts are
// delivered during the wait only when the program has them enabled; host input and device
// timers are served either way.
void period_spend_ns(uint64_t ns);

// The charges of walkshow's loops: count empty loop passes, count bytes moved into CGA memory.
inline void period_passes(uint64_t count) {
    period_spend_ns(count * period::empty_pass_ns);
}
inline void period_cga_bytes(uint64_t count) {
    period_spend_ns(count * period::cga_byte_ns);
}

// Waits until everything charged so far has passed (before the program reads the time itself).
void period_settle();

} // namespace pc
