// The period machine's pace (period.h): on the virtual clock the owed time passes in exact lumps
// of period_lump_us, whatever the program's pauses; on the real clock the work and the pauses
// together take their time, in fewer and longer sleeps, with presents still at most one a slot.
#include <chrono>
#include <memory>
#include <vector>

#include "platform/display/display.h"
#include "platform/idle.h"
#include "platform/period.h"
#include "test_support.h"

using namespace pc;

namespace {

using PeriodTest = PlatformTest;

// Records when each present came and the first character of the screen it showed.
struct RecordingDisplay : DisplayBackend {
    std::vector<uint64_t>* times;
    std::vector<uint8_t>* shown;
    uint64_t stream_us = 0;
    RecordingDisplay(std::vector<uint64_t>* t, std::vector<uint8_t>* s, uint64_t stream = 0)
        : times(t), shown(s), stream_us(stream) {}
    uint64_t stream_interval_us() const override { return stream_us; }
    void start() override {}
    void present(bool) override {
        times->push_back(now_us());
        shown->push_back(video_memory()[0]);
    }
    void suspend() override {}
    void resume() override {}
    void stop() override {}
};

void draw(uint8_t ch) {
    video_memory()[0] = ch;
    video_touched();
}

} // namespace

// Charges below a lump cost no time; each lump moves the virtual clock by exactly its size, and
// a pause of the program takes exactly its length, the owed time staying owed.
TEST_F(PeriodTest, VirtualClockPassesOwedTimeInExactLumps) {
    const uint64_t start = now_us();
    std::vector<uint64_t> steps;
    uint64_t seen = start;
    for (int i = 0; i < 200; ++i) { // 20 ms in charges of 100 us
        period_spend_ns(100'000);
        if (now_us() != seen) steps.push_back(now_us() - seen);
        seen = now_us();
    }
    EXPECT_EQ(now_us() - start, 20'000u);
    EXPECT_EQ(steps, std::vector<uint64_t>(10, period::period_lump_us));

    period_spend_ns(1'500'000);
    EXPECT_EQ(now_us(), seen);
    delay_ms(5);
    EXPECT_EQ(now_us(), seen + 5'000);
    period_settle();
    EXPECT_EQ(now_us(), seen + 6'500);
}

// The real clock: work charged before each pause passes in the pause's sleep, so work and pauses
// take at least their sum (less what late waits may have credited, at most 50 ms); the screen
// is presented at most once a 16 ms slot, and the last drawing is shown.
TEST_F(PeriodTest, RealClockPausesCarryTheWorkBeforeThem) {
    std::vector<uint64_t> times;
    std::vector<uint8_t> shown;
    display_set_backend(std::make_unique<RecordingDisplay>(&times, &shown));
    clock_select_virtual(false);
    const uint64_t start = now_us();
    for (int i = 0; i < 20; ++i) {
        draw(uint8_t('A' + i));
        for (int j = 0; j < 100; ++j) // 10 ms in charges of 100 us
            period_spend_ns(100'000);
        delay_ms(1);
    }
    const uint64_t elapsed = now_us() - start;
    delay_ms(40);
    clock_select_virtual(true);
    display_set_backend(make_headless_display());

    EXPECT_GE(elapsed, 20u * 11'000 - 50'000);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), uint8_t('A' + 19));
    // One present a 16 ms slot: made at the start of the wait its slot falls in, so the last
    // may be up to a lump early, but never one a wait (a present every 11 ms).
    const uint64_t span = times.back() - times.front();
    EXPECT_LE(times.size(), (span + period::period_lump_max_us) / 16'000 + 1)
        << times.size() << " presents over " << span << " us";
}

// A stream (the screen changed at every slot) on a back end with a slower stream pace: after
// the first presents at the standard 16 ms, one at most every 33 ms; once the screen rested, a
// change is shown at once. The virtual clock keeps 16 ms slots throughout.
TEST_F(PeriodTest, AStreamIsPresentedAtTheBackEndsStreamPace) {
    for (bool real : {true, false}) {
        SCOPED_TRACE(real ? "real clock" : "virtual clock");
        std::vector<uint64_t> times;
        std::vector<uint8_t> shown;
        display_set_backend(std::make_unique<RecordingDisplay>(&times, &shown, 33'000));
        clock_select_virtual(!real);
        const uint64_t start = now_us();
        for (int i = 0; i < 200; ++i) { // a change every 2 ms for 400 ms
            draw(uint8_t(i));
            delay_ms(2);
        }
        const uint64_t stream_end = now_us();
        const size_t streamed = times.size();
        const uint64_t span = times.back() - times.front();
        delay_ms(100);
        draw('Z');
        const uint64_t drawn = now_us();
        delay_ms(5);
        const uint64_t waited = now_us();
        clock_select_virtual(true);
        display_set_backend(make_headless_display());

        ASSERT_GE(streamed, 9u);
        if (real) {
            // Eight presents at 16 ms make the stream; then one a 33 ms slot at most.
            EXPECT_LE(streamed, 8 + (span + period::period_lump_max_us) / 33'000 + 1)
                << streamed << " presents over " << span << " us";
            EXPECT_GE(times[streamed - 1] - times[8], (streamed - 9) * 32'000);
        } else {
            EXPECT_EQ(streamed, size_t((stream_end - start) / 16'000)) << "16 ms slots";
            for (size_t i = 1; i < streamed; ++i)
                EXPECT_EQ(times[i] - times[i - 1], 16'000u) << "present " << i;
        }
        ASSERT_EQ(shown.back(), 'Z');
        EXPECT_GE(times.back(), drawn);
        EXPECT_LE(times.back(), waited) << "shown within the wait after it";
        if (real) {
            EXPECT_LT(times.back() - drawn, 5'000u);
        }
    }
}
