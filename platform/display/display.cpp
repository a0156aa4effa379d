// The active display back end and the coalescing of presents to about 60 per second (a stream
// on a back end with dear presents, the terminal's: 30).
//
// Programs may write video memory directly without telling anyone, so besides the change
// counter the text and CGA screens are compared with a copy of what was last presented; an
// unchanged screen is not presented again (the back end is spared its work on every idle
// wake-up). The indexed frame is written only by the BGI layer, which counts every change.
//
// On the real clock a present that falls due within a wait in which the program draws nothing
// (a pause, the period machine's time) is made at the wait's start for its slot: it shows what
// the screen holds at that slot, and the host does not wake for it.
//
// On the real clock a present held back by the coalescing goes with a wake-up the host makes
// anyway, so that a stream served in batches (a UART's, every few milliseconds) costs no
// wake-ups of its own for the screen: after an idle sleep, presents wait until the program has
// done what the wake-up brought and is about to sleep again (at most ride_late_us); then the
// screen is presented when it is due or due within ride_early_us, and the host wakes for it
// alone only when no timer is due within ride_late_us after it is due.
#include "platform/display/display.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/video.h"

namespace pc {
namespace {

constexpr uint64_t present_interval_us = 16'000;
// A stream: this many presents in a row, each made no later than one interval after it was due
// (the screen changed again by every slot).
constexpr int stream_presents = 8;
constexpr uint64_t ride_early_us = 1'000;
constexpr uint64_t ride_late_us = 8'000;
// Real clock: at the idle points of a program at work, video memory found as it was presented
// is compared again only this much later (a program polling in a loop would compare it at every
// poll); the change counter is looked at every time, and sleeps and waits always compare.
constexpr uint64_t recompare_at_work_us = 1'000;
constexpr size_t cga_bytes = 0x4000;

std::unique_ptr<DisplayBackend> active;
uint64_t presenting_us = 0;   // host time spent in presents so far
uint64_t last_present_us = 0; // when the last present was made, or the slot it was made for
uint64_t held_until_us = 0;   // the work of a wake-up is under way: presents wait for its end
uint64_t recompare_us = 0;    // real clock: no compare at work before this (unchanged until then)
bool presented_once = false;
int streak = 0; // presents in a row that came with the screen changing at every slot
uint64_t presented_generation = 0;
VideoKind presented_kind = VideoKind::text;
std::vector<uint8_t> presented_memory; // video memory as last presented (text and CGA modes)

size_t memory_bytes(VideoKind kind) {
    return kind == VideoKind::text ? text_bytes : cga_bytes;
}

// The change counter or the mode moved since the last present.
bool counter_changed() {
    return !presented_once || video_generation() != presented_generation ||
           video_kind() != presented_kind;
}

bool screen_changed() {
    if (counter_changed()) return true;
    VideoKind kind = video_kind();
    if (kind == VideoKind::indexed) return false;
    return std::memcmp(video_memory(), presented_memory.data(), memory_bytes(kind)) != 0;
}

void remember_screen() {
    presented_generation = video_generation();
    presented_kind = video_kind();
    if (presented_kind == VideoKind::indexed) {
        presented_memory.clear();
    } else {
        size_t n = memory_bytes(presented_kind);
        presented_memory.assign(video_memory(), video_memory() + n);
    }
}

// Time since the last present (0 while a present made ahead of its slot has not reached it).
uint64_t since_present(uint64_t now) {
    return now > last_present_us ? now - last_present_us : 0;
}

// The least time between presents: while a stream changes the screen at every slot, a back end
// whose presents are dear shows it at its own slower pace (the terminal's; see
// stream_interval_us), and at the standard one again once a present comes more than a standard
// interval after it was due (the screen rested). The virtual clock always keeps the standard.
uint64_t interval_us() {
    if (streak < stream_presents || clock_is_virtual() || !active) return present_interval_us;
    return std::max(present_interval_us, active->stream_interval_us());
}

void present(uint64_t now, bool force) {
    bool on_time = presented_once && since_present(now) <= interval_us() + present_interval_us;
    streak = on_time ? std::min(streak + 1, stream_presents) : 0;
    last_present_us = now;
    presented_once = true;
    remember_screen();
    display().present(force);
    presenting_us += now_us() - now;
}

} // namespace

uint64_t display_presenting_us() {
    return presenting_us;
}

DisplayBackend& display() {
    if (!active) active = make_headless_display();
    return *active;
}

void display_set_backend(std::unique_ptr<DisplayBackend> backend) {
    active = std::move(backend);
    presented_once = false;
    streak = 0;
}

namespace {

// display_refresh with the clock read by the caller.
void refresh_at(uint64_t now, bool force) {
    if (!force) {
        if (presented_once && since_present(now) < interval_us()) return;
        if (!screen_changed()) return;
    }
    present(now, force);
}

} // namespace

void display_refresh(bool force) {
    refresh_at(now_us(), force);
}

namespace {

// Microseconds until a changed screen (the change counter moved or video memory differs from
// what was last presented) may be presented; UINT64_MAX when nothing changed.
uint64_t display_present_due_in_us() {
    if (!screen_changed()) return UINT64_MAX;
    uint64_t since = since_present(now_us());
    return since >= interval_us() ? 0 : interval_us() - since;
}

// The idle sleep of a polling program: called when the host is about to sleep, presents a
// changed screen that is due (on the real clock also one due within a millisecond) and returns
// how long the host may sleep before a held-back present must be made (UINT64_MAX: no limit; on
// the real clock also when a timer due soon after it will wake the host anyway).
uint64_t display_before_sleep() {
    held_until_us = 0;
    if (clock_is_virtual()) {
        display_refresh();
        return display_present_due_in_us();
    }
    uint64_t now = now_us();
    if (!screen_changed()) return UINT64_MAX;
    uint64_t since = since_present(now);
    if (!presented_once || since + ride_early_us >= interval_us()) {
        present(now, false);
        return UINT64_MAX;
    }
    uint64_t due_in = interval_us() - since;
    uint64_t timer_in = next_timer_in_us();
    if (timer_in != UINT64_MAX && timer_in >= due_in && timer_in - due_in <= ride_late_us)
        return UINT64_MAX; // that timer's wake-up presents it
    return due_in;
}

// display_refresh before a wait of wait_us in which the program draws nothing (a pause, the
// period machine's time): on the real clock a present that falls due within the wait is made
// now, for its slot, unless a timer comes first, so the host does not wake for it.
void display_refresh_for_wait(uint64_t wait_us) {
    display_refresh();
    if (clock_is_virtual() || !presented_once || !screen_changed()) return;
    uint64_t now = now_us();
    uint64_t due_in = interval_us() - std::min(interval_us(), since_present(now));
    if (due_in == 0 || due_in > wait_us) return;
    uint64_t timer_in = next_timer_in_us();
    if (timer_in != UINT64_MAX && timer_in < due_in) return; // it may draw before the slot
    uint64_t slot = now + due_in;
    present(now, false);
    last_present_us = slot;
}

// display_refresh at an idle point of a program at work (now: the idle point's clock reading),
// except while the work of a wake-up is under way.
void display_refresh_at_work(uint64_t now) {
    if (now < held_until_us) return;
    if (presented_once && since_present(now) < interval_us()) return;
    if (clock_is_virtual()) {
        refresh_at(now, false);
        return;
    }
    if (now < recompare_us && !counter_changed()) return;
    if (!screen_changed()) {
        recompare_us = now + recompare_at_work_us;
        return;
    }
    present(now, false);
}

// On the real clock, when the screen of a back end that shows it may next be presented: the
// next slot after the last present, or a whole interval from now when that slot is here (a
// present due now is made before the host sleeps again).
uint64_t display_next_slot_us(uint64_t now) {
    if (clock_is_virtual() || !active || !active->shows()) return UINT64_MAX;
    uint64_t slot = last_present_us + interval_us();
    return presented_once && slot > now + ride_early_us ? slot : now + interval_us();
}

// The host woke from an idle sleep; on the real clock the presents of the idle points that
// follow (display_refresh_at_work) wait, up to 8 ms, until the program has served what the
// wake-up brought and is about to sleep or wait again.
void display_woke() {
    if (!clock_is_virtual()) held_until_us = now_us() + ride_late_us;
}

// The core presents through these at its idle points and waits, and the exit chain's end lets
// go of the host device through stop(); both from the moment the program starts.
[[maybe_unused]] const bool registered = [] {
    present_register({display_refresh, display_present_due_in_us, display_before_sleep,
                      display_woke, display_refresh_at_work, display_presenting_us,
                      display_refresh_for_wait, display_next_slot_us});
    exit_set_final(ExitFinal::release, [] { display().stop(); });
    return true;
}();

} // namespace

} // namespace pc
