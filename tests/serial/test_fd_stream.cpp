// FdStream with its reader thread on a real pty: input past the cap waits in the kernel and
// comes through whole and in order as the program takes it; with an announce delay, input is
// told no sooner than that after it arrived, and its arrival time is known.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/host/reset.h"
#include "platform/serial/fd_stream.h"

namespace {

// A raw pty pair: master (non-blocking) and slave.
void open_raw_pty(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(*master, 0);
    ASSERT_EQ(grantpt(*master), 0);
    ASSERT_EQ(unlockpt(*master), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(*master, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(*master, TCSANOW, &t), 0);
    *slave = open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(*slave, 0);
}

TEST(FdStreamTest, ReaderThreadHoldsBackAtTheCapAndResumesWhenThereIsRoom) {
    pc::clock_select_virtual(false);
    int master = -1, slave = -1;
    open_raw_pty(&master, &slave);

    std::vector<uint8_t> sent(64 * 1024);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7 + i / 251);
    std::thread writer([&] {
        size_t done = 0;
        while (done < sent.size()) {
            ssize_t n = write(slave, sent.data() + done, sent.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    });

    constexpr size_t cap = 4096;
    pc::FdStream stream(cap);
    stream.start(
        master, [] {}, [] {}, true);
    std::vector<uint8_t> got;
    size_t most_held = 0;
    uint64_t give_up = pc::now_us() + 20'000'000;
    while (got.size() < sent.size() && pc::now_us() < give_up) {
        pc::run_events(stream.input_size() > 0 ? 0 : 20'000);
        most_held = std::max(most_held, stream.input_size());
        uint8_t buffer[512];
        size_t n = stream.read(buffer, sizeof buffer); // a slow consumer: 512 bytes a pass
        got.insert(got.end(), buffer, buffer + n);
    }
    writer.join();
    stream.stop();
    close(slave);
    close(master);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
    EXPECT_LE(most_held, cap + 16384) << "the cap did not hold input back";
    pc::platform_reset();
}

// Each answer of the far end (one byte, then a pause) is told once the delay after it arrived
// has passed, never sooner, and arrived_ns() dates it between its write and that moment.
TEST(FdStreamTest, AnnounceDelayTellsOfInputOnceTheDelayAfterItArrivedIsOver) {
    pc::clock_select_virtual(false);
    int master = -1, slave = -1;
    open_raw_pty(&master, &slave);
    constexpr uint64_t delay_ns = 5'000'000;
    pc::FdStream stream;
    stream.set_announce_delay_ns(delay_ns);
    uint64_t told_ns = 0;
    stream.start(
        master, [&] { told_ns = pc::now_us() * 1000; }, [] {}, true);
    for (uint8_t answer : {0x06, 0x15, 0x43}) {
        told_ns = 0;
        const uint64_t written_ns = pc::now_us() * 1000;
        ASSERT_EQ(write(slave, &answer, 1), 1);
        uint64_t give_up = pc::now_us() + 10'000'000;
        while (told_ns == 0 && pc::now_us() < give_up)
            pc::run_events(100'000);
        ASSERT_NE(told_ns, 0u) << "never told";
        const uint64_t arrived = stream.arrived_ns();
        EXPECT_GE(arrived + 1000, written_ns);
        EXPECT_GE(told_ns + 1000, arrived + delay_ns) << "told before the delay was over";
        uint8_t got = 0;
        ASSERT_EQ(stream.read(&got, 1), 1u);
        EXPECT_EQ(got, answer);
        EXPECT_EQ(stream.arrived_ns(), 0u) << "nothing left to date";
    }
    stream.stop();
    close(slave);
    close(master);
    pc::events_reset();
    pc::clock_select_virtual(true);
}

} // namespace
