// The time source: real (host monotonic) or virtual (moves only when something waits), and the
// BIOS tick count and DOS time of day, both derived from one time-of-day origin. A leaf: waits,
// tick polling and everything that serves events while time passes live in idle.cpp.
#include "platform/clock.h"

#include <ctime>

#include "platform/core/core.h"

namespace pc {
namespace {

constexpr uint64_t us_per_day = 86'400'000'000ULL;
// The virtual clock's day starts at noon, so runs are the same whatever the host time.
constexpr uint64_t virtual_start_of_day_us = 12ULL * 3600 * 1'000'000;

bool virtual_clock = false;
uint64_t virtual_now_us = 0;
bool real_origin_set = false;
timespec real_origin{};
bool day_origin_set = false;
uint64_t day_origin_us = 0; // time of day (us since midnight) when now_us() was 0

uint64_t real_now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (!real_origin_set) {
        real_origin = t;
        real_origin_set = true;
    }
    int64_t s = int64_t(t.tv_sec) - int64_t(real_origin.tv_sec);
    int64_t ns = int64_t(t.tv_nsec) - int64_t(real_origin.tv_nsec);
    return uint64_t(s * 1'000'000 + ns / 1000);
}

uint64_t host_time_of_day_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    tm local{};
    time_t secs = t.tv_sec;
    localtime_r(&secs, &local);
    return (uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec)) *
               1'000'000 +
           uint64_t(t.tv_nsec) / 1000;
}

uint64_t us_since_midnight() {
    uint64_t now = now_us();
    if (!day_origin_set) {
        uint64_t start = virtual_clock ? virtual_start_of_day_us : host_time_of_day_us();
        day_origin_us = (start + us_per_day - now % us_per_day) % us_per_day;
        day_origin_set = true;
    }
    return (day_origin_us + now) % us_per_day;
}

} // namespace

uint64_t now_us() {
    return virtual_clock ? virtual_now_us : real_now_us();
}

bool clock_is_virtual() {
    return virtual_clock;
}

void clock_select_virtual(bool is_virtual) {
    virtual_clock = is_virtual;
    day_origin_set = false;
}

void clock_advance_virtual_to(uint64_t when_us) {
    if (virtual_clock && when_us > virtual_now_us) virtual_now_us = when_us;
}

uint32_t clock_ticks() {
    return uint32_t(us_since_midnight() * ticks_per_day / us_per_day);
}

uint64_t clock_next_tick_us() {
    uint64_t us = us_since_midnight();
    uint64_t ticks = us * ticks_per_day / us_per_day;
    uint64_t next_tick_us = ((ticks + 1) * us_per_day + ticks_per_day - 1) / ticks_per_day;
    return now_us() + (next_tick_us - us);
}

TimeOfDay time_of_day() {
    uint64_t us = us_since_midnight();
    uint64_t cs = us / 10'000;
    TimeOfDay t{};
    t.hundredths = uint8_t(cs % 100);
    t.second = uint8_t(cs / 100 % 60);
    t.minute = uint8_t(cs / 6000 % 60);
    t.hour = uint8_t(cs / 360000 % 24);
    return t;
}

void set_time_of_day(const TimeOfDay& time) {
    uint64_t want =
        ((uint64_t(time.hour % 24) * 60 + time.minute % 60) * 60 + time.second % 60) * 1'000'000 +
        uint64_t(time.hundredths % 100) * 10'000;
    uint64_t now = now_us();
    day_origin_us = (want + us_per_day - now % us_per_day) % us_per_day;
    day_origin_set = true;
}

} // namespace pc
