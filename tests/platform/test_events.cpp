#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/bios.h"
#include "platform/keys.h"
#include "platform/video.h"

#include "platform/core/events.h"
#include "platform/idle.h"
#include "test_support.h"

using namespace pc;

using EventsTest = PlatformTest;

TEST_F(EventsTest, EmptyPollsMoveVirtualTime) {
    uint64_t start = now_us();
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(key_pressed());
    EXPECT_GT(now_us(), start);
}

TEST_F(EventsTest, ReadableDescriptorRunsItsCallback) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int seen = 0;
    watch_fd(fds[0], fd_readable, [&](unsigned ready) {
        char b;
        if (ready & fd_readable) seen += int(read(fds[0], &b, 1));
    });
    EXPECT_FALSE(run_events(0));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(run_events(0));
    EXPECT_EQ(seen, 1);
    unwatch_fd(fds[0]);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_FALSE(run_events(0));
    EXPECT_EQ(seen, 1);
    close(fds[0]);
    close(fds[1]);
}

// A regular file is always ready, as poll() reports it (epoll refuses to watch one); a
// descriptor closed without unwatch_fd whose number comes back gets its new watch served.
TEST_F(EventsTest, RegularFilesAreAlwaysReadyAndReusedNumbersGetTheirNewWatch) {
    char path[] = "/tmp/events_file_XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    int file_calls = 0;
    watch_fd(file, fd_readable, [&](unsigned ready) { file_calls += (ready & fd_readable) != 0; });
    EXPECT_TRUE(run_events(1'000'000)); // never sleeps while it is watched
    EXPECT_TRUE(run_events(0));
    EXPECT_EQ(file_calls, 2);
    unwatch_fd(file);
    EXPECT_FALSE(run_events(0));
    close(file);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int old_calls = 0, new_calls = 0;
    watch_fd(fds[0], fd_readable, [&](unsigned) { ++old_calls; });
    int number = fds[0];
    close(fds[0]); // without unwatch_fd
    int again[2];
    ASSERT_EQ(pipe(again), 0);
    ASSERT_EQ(again[0], number); // the lowest free number comes back
    watch_fd(again[0], fd_readable, [&](unsigned) {
        char b;
        new_calls += int(read(again[0], &b, 1));
    });
    ASSERT_EQ(write(again[1], "x", 1), 1);
    EXPECT_TRUE(run_events(0));
    EXPECT_EQ(old_calls, 0);
    EXPECT_EQ(new_calls, 1);
    unwatch_fd(again[0]);
    for (int fd : {fds[1], again[0], again[1]})
        close(fd);
}

TEST_F(EventsTest, TimerSetInThePastFiresAtNextRun) {
    bool fired = false;
    delay_ms(5);
    timer_at(0, [&] { fired = true; });
    EXPECT_EQ(next_timer_in_us(), 0u);
    EXPECT_TRUE(run_events(0));
    EXPECT_TRUE(fired);
    EXPECT_EQ(next_timer_in_us(), UINT64_MAX);
}

TEST_F(EventsTest, TimerThatSetsItselfForNowWaitsForTheNextRun) {
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        timer_at(now_us(), again);
    };
    timer_at(now_us(), again);
    EXPECT_TRUE(run_events(0)); // returns: each pass over the timers fires it once
    int after_one = runs;
    EXPECT_GE(after_one, 1);
    EXPECT_LE(after_one, 3);
    EXPECT_TRUE(run_events(0));
    EXPECT_GT(runs, after_one);
    EXPECT_LE(runs, 2 * after_one);
}

TEST_F(EventsTest, DescriptorClosedWithoutUnwatchIsDropped) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    watch_fd(fds[0], fd_readable, [&](unsigned) { ++calls; });
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(run_events(0));
    EXPECT_FALSE(run_events(0));
    EXPECT_EQ(calls, 0);
}

TEST_F(EventsTest, RunEventsStopsAtTheNextTimer) {
    uint64_t t0 = now_us();
    bool fired = false;
    timer_at(t0 + 700, [&] { fired = true; });
    EXPECT_TRUE(run_events(1'000'000));
    EXPECT_TRUE(fired);
    EXPECT_EQ(now_us(), t0 + 700);
    EXPECT_FALSE(run_events(300));
    EXPECT_EQ(now_us(), t0 + 1000);
}

// The real clock: a blocking key read sleeps until host input arrives, and a delay lasts at
// least its time.
TEST_F(EventsTest, RealClockReadKeyWakesOnHostInput) {
    clock_select_virtual(false);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    watch_fd(fds[0], fd_readable, [&](unsigned) {
        char b;
        if (read(fds[0], &b, 1) == 1) bios_key_typed(key_for_char(uint8_t(b)));
    });
    pid_t child = fork();
    if (child == 0) {
        usleep(50'000);
        ssize_t n = write(fds[1], "k", 1);
        _exit(n == 1 ? 0 : 1);
    }
    EXPECT_EQ(read_key(), 'k');
    waitpid(child, nullptr, 0);
    uint64_t t0 = now_us();
    delay_ms(30);
    EXPECT_GE(now_us() - t0, 30'000u);
    unwatch_fd(fds[0]);
    close(fds[0]);
    close(fds[1]);
    clock_select_virtual(true);
}

// Ends the test run with a message when the test has not finished in time: a sleep that nothing
// ends would otherwise hold it until the ctest time-out, with no word of where.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "stalled: %s\n", what);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// The real clock: a loop that polls the tick count among other polls that find nothing (a
// notice that closes after some ticks while the program waits for keys and line bytes) sees
// every tick, also when it writes the screen at each tick, so that a sleep ends early to
// present it (a clock on the screen). The tick poll's wake-by limit holds for the sleeps of the
// other polls too, until the tick comes; nothing else would end those sleeps.
TEST_F(EventsTest, RealClockTickPollAmongOtherPollsSeesEveryTick) {
    clock_select_virtual(false);
    for (bool draw : {false, true}) {
        SCOPED_TRACE(draw);
        Watchdog dog(std::chrono::seconds(10), "an idle sleep did not end at the next tick");
        uint32_t start = bios_ticks();
        uint32_t ticks = start;
        while (ticks - start < 4) {
            uint32_t now = bios_ticks();
            if (draw && now != ticks) {
                // Two writes, the second one too soon after the first was presented.
                video_memory()[0] = uint8_t('0' + now % 10);
                idle_point(false);
                video_memory()[2] = uint8_t('0' + now % 10);
            }
            ticks = now;
            idle_point(false);
            idle_point(false);
        }
    }
    clock_select_virtual(true);
}

// The real clock: two deadlines checked at different polls of one loop (a notice that closes
// at the first while the loop runs until the second). After the sleep that reaches the first,
// the loop still sleeps until the second, whichever of its polls the host sleeps in.
TEST_F(EventsTest, RealClockSecondDeadlineOfALoopEndsItsSleepToo) {
    clock_select_virtual(false);
    for (int leading_polls : {0, 1}) {
        SCOPED_TRACE(leading_polls);
        Watchdog dog(std::chrono::seconds(10), "an idle sleep did not end at the second deadline");
        for (int i = 0; i < leading_polls; ++i)
            idle_point(false);
        uint64_t first = now_us() + 20'000, second = first + 40'000;
        bool first_seen = false;
        for (;;) {
            if (!first_seen) {
                if (now_us() >= first)
                    first_seen = true;
                else
                    idle_wake_by(first);
            }
            idle_point(false);
            if (now_us() >= second) break;
            idle_wake_by(second);
            idle_point(false);
        }
        EXPECT_TRUE(first_seen);
    }
    clock_select_virtual(true);
}

// An owned timer fires in due order among the others, re-arming replaces its earlier time, and
// it can neither fire after being cancelled nor after its owner is gone.
TEST_F(EventsTest, OwnedTimersFireInOrderAndNeverAfterCancelOrDestruction) {
    uint64_t t0 = now_us();
    std::vector<std::pair<int, uint64_t>> fired;
    auto note = [&](int which) { fired.push_back({which, now_us() - t0}); };
    Timer a([&] { note(1); });
    Timer b([&] { note(2); });
    Timer c([&] { note(3); });
    auto gone = std::make_unique<Timer>([&] { note(9); });
    timer_at(t0 + 20'000, [&] { note(4); });
    a.arm_at(t0 + 50'000);
    a.arm_at(t0 + 10'000); // replaces the first time
    b.arm_at(t0 + 20'000); // after the loose timer armed earlier for the same time
    c.arm_at(t0 + 30'000);
    c.cancel();
    gone->arm_at(t0 + 15'000);
    gone.reset();
    EXPECT_TRUE(a.pending());
    EXPECT_FALSE(c.pending());
    delay_ms(100);
    const std::vector<std::pair<int, uint64_t>> expected = {{1, 10'000}, {4, 20'000}, {2, 20'000}};
    EXPECT_EQ(fired, expected);
    EXPECT_FALSE(a.pending());
}

// A callback may re-arm its own timer, and may destroy the object that holds it.
TEST_F(EventsTest, TimerCallbackMayRearmOrDestroyItsOwnTimer) {
    int ticks = 0;
    Timer periodic;
    periodic.set_callback([&] {
        if (++ticks < 3) periodic.arm_at(now_us() + 1000);
    });
    periodic.arm_at(now_us() + 1000);
    struct Owner {
        std::string* log;
        Timer timer;
    };
    std::string log;
    auto* owner = new Owner{&log, {}};
    owner->timer.arm_at(now_us() + 500, [owner] {
        std::string* into = owner->log;
        delete owner;
        *into += "ended";
    });
    delay_ms(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(log, "ended");
}

// Requests for the next pass run the callback once; defer runs after the current call.
TEST_F(EventsTest, SoonRequestsCoalesceAndDeferRunsAtTheNextPass) {
    int runs = 0;
    Timer soon([&] { ++runs; });
    soon.arm_soon();
    soon.arm_soon();
    std::string order;
    defer([&] {
        order += "a";
        defer([&] { order += "c"; });
        order += "b";
    });
    EXPECT_EQ(order, "");
    EXPECT_TRUE(run_events(0));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(order, "abc"); // c after the call that asked for it had returned
    EXPECT_FALSE(run_events(0));
    EXPECT_EQ(runs, 1);
}
