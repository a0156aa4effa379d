/*
 * Tests the platform's virtual clock and what is derived from it: timers, the BIOS tick count and
 * the time of day. Waits move this clock by exactly their length without taking host time, and
 * polls that find nothing move it on too, so that polling loops can end. Because of that, most
 * checks compare exact microseconds. Loops that would hang if time stood still carry a bound on
 * their passes. The key script tests hold the next key an hour away, so that the polls stay empty
 * while a script is loaded.
 */
#include <chrono>
#include <vector>

#include "platform/core/events.h"
#include "platform/host/keyscript.h"
#include "test_support.h"

using namespace pc;

using ClockTest = PlatformTest;

TEST_F(ClockTest, LongVirtualWaitCostsNoHostTime) {
    auto host_start = std::chrono::steady_clock::now();
    uint64_t start = now_us();
    delay_ms(46'000);
    EXPECT_EQ(now_us() - start, 46'000'000u);
    // The bound on host time is loose so that a slow machine passes, yet far below the 46 seconds
    // a real wait would take.
    EXPECT_LT(std::chrono::steady_clock::now() - host_start, std::chrono::seconds(5));
}

TEST_F(ClockTest, TimersFireInOrderDuringAWait) {
    std::vector<std::pair<int, uint64_t>> fired;
    uint64_t t0 = now_us();
    // Armed out of order on purpose: the numbers 1 to 3 follow the due times, not the order of the
    // calls.
    timer_at(t0 + 30'000, [&] { fired.push_back({3, now_us() - t0}); });
    timer_at(t0 + 10'000, [&] { fired.push_back({1, now_us() - t0}); });
    timer_at(t0 + 20'000, [&] { fired.push_back({2, now_us() - t0}); });
    timer_id dropped = timer_at(t0 + 15'000, [&] { fired.push_back({9, now_us() - t0}); });
    // Cancelled before time moves, so number 9 must not appear, although its due time lies inside
    // the wait.
    timer_cancel(dropped);
    delay_ms(50);
    ASSERT_EQ(fired.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fired[i].first, i + 1);
        // A callback sees the clock at its own due time, 10, 20 and 30 ms, not at the 50 ms where
        // the wait ends.
        EXPECT_EQ(fired[i].second, uint64_t(i + 1) * 10'000);
    }
}

TEST_F(ClockTest, TickCountRunsAt18Point2PerSecond) {
    // Midnight makes the count start at 0, so the second check can compare the count itself with
    // one hour: 3600 * 18.2065 is about 65543.
    set_time_of_day({0, 0, 0, 0});
    uint32_t start = bios_ticks();
    delay_ms(10'000);
    uint32_t after = bios_ticks();
    EXPECT_NEAR(double(after - start), 182.065, 1.0);
    delay_ms(3'600'000 - 10'000);
    EXPECT_NEAR(double(bios_ticks()), 65543.0, 1.0); // one hour of ticks
}

TEST_F(ClockTest, TickCountWrapsAtMidnight) {
    // Half a second before midnight, about 9 ticks are left of the day. The one second wait ends
    // about 9 ticks into the next, so 20 is enough room on both sides.
    set_time_of_day({23, 59, 59, 50});
    uint32_t before = bios_ticks();
    EXPECT_GT(before, ticks_per_day - 20);
    EXPECT_LT(before, ticks_per_day);
    delay_ms(1000);
    uint32_t after = bios_ticks();
    EXPECT_LT(after, 20u);
    TimeOfDay t = time_of_day();
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    // The data area keeps the count as two words, the low one at 0x6C and the high one at 0x6E.
    EXPECT_EQ(bda_read16(0x6C) | uint32_t(bda_read16(0x6E)) << 16, after);
}

TEST_F(ClockTest, PollingTheTickCountSeesTimeMove) {
    uint32_t start = bios_ticks();
    int polls = 0;
    // Nothing but the reads themselves can move the time here. The bound turns a clock that stands
    // still into a failure instead of an endless loop.
    while (bios_ticks() == start)
        ASSERT_LT(++polls, 100'000);
    EXPECT_GT(polls, 0);
}

TEST_F(ClockTest, TimeOfDayIsSetAndRead) {
    set_time_of_day({13, 45, 30, 25});
    TimeOfDay t = time_of_day();
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 30);
    // A tick lasts about 5.5 hundredths, so a time kept in whole ticks could not give back 25
    // exactly.
    EXPECT_EQ(t.hundredths, 25);
}

TEST_F(ClockTest, DataAreaTickCountIsCurrentWhenRead) {
    set_time_of_day({1, 0, 0, 0});
    delay_ms(1000);
    // Read before bios_ticks is called, so that the call can't be what brings the area up to date.
    uint32_t in_area = bda_read16(0x6C) | uint32_t(bda_read16(0x6E)) << 16;
    EXPECT_EQ(in_area, bios_ticks());
    EXPECT_NEAR(double(in_area), 65543.3 + 18.2, 1.0);
}

namespace {

// A key script whose next key is an hour away: the program's polls find nothing meanwhile.
constexpr const char* far_key_script = "<wait 3600000>x";

// WAIT_TICKS as a program writes it: reads the count until it has moved by n.
void wait_ticks(uint32_t n) {
    // Waits for n changes of the count, not for n full ticks: begun in the middle of a tick, it
    // ends that much sooner.
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < n) {
    }
}

} // namespace

TEST_F(ClockTest, KeyPollsBetweenDelaysCostNoTime) {
    // An empty script loads nothing, and the other has a key that is still far off; empty polls
    // must cost no time in either case.
    for (const char* script : {"", far_key_script}) {
        platform_reset();
        if (*script) {
            ASSERT_TRUE(keyscript_load(script, nullptr));
        }
        uint64_t start = now_us();
        for (int i = 0; i < 1000; ++i) {
            EXPECT_FALSE(key_pressed());
            delay_ms(150);
            put_char('.');
        }
        // 1000 delays of 150 ms are 150 seconds. One microsecond added by a poll or by a written
        // character would break the equality.
        EXPECT_EQ(now_us() - start, 150'000'000u) << "script \"" << script << "\"";
    }
}

TEST_F(ClockTest, TickWaitsEndAtTheirTick) {
    ASSERT_TRUE(keyscript_load(far_key_script, nullptr));
    set_time_of_day({0, 0, 0, 0});
    uint64_t start_us = now_us();
    uint32_t start = bios_ticks();
    EXPECT_EQ(start, 0u);
    for (int i = 0; i < 100; ++i) {
        (void)key_pressed();
        // Each wait ends right at a tick and the next begins there, so 100 waits of 2 make 200
        // ticks with no drift, even with a key poll between them.
        wait_ticks(2);
    }
    EXPECT_EQ(bios_ticks() - start, 200u);
    // The wait ended at the first microsecond of tick 200.
    uint64_t tick_200_us = (200 * 86'400'000'000ULL + ticks_per_day - 1) / ticks_per_day;
    // The division is rounded up because a tick seldom falls on a whole microsecond; 200 ticks are
    // about 10.985 seconds.
    EXPECT_EQ(now_us() - start_us, tick_200_us);
}

TEST_F(ClockTest, PollingOnlyMovesTimeToTheNextTimer) {
    uint64_t start = now_us();
    bool fired = false;
    timer_at(start + 30'000'000, [&] { fired = true; });
    for (int polls = 0; !fired; ++polls) {
        // 30 seconds in fewer than 100 polls means that empty polls must take large steps, and the
        // exact time below means that such a step may not pass a timer.
        ASSERT_LT(polls, 100) << "a few empty polls reach the timer";
        (void)key_pressed();
    }
    EXPECT_EQ(now_us() - start, 30'000'000u);
}

TEST_F(ClockTest, ADrawingLoopWithoutWaitsStillSeesTimeMove) {
    uint64_t start = now_us();
    bool fired = false;
    timer_at(start + 1'000'000, [&] { fired = true; });
    for (int passes = 0; !fired; ++passes) {
        // Screen output between the polls may slow the steps down but not stop them: the timer,
        // one second away, has to fire within a million passes.
        ASSERT_LT(passes, 1'000'000) << "time stood still";
        put_char('*');
        (void)key_pressed();
    }
    EXPECT_EQ(now_us() - start, 1'000'000u);
}
