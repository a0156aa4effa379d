// FdStream with its reader thread on a real pty: input past the cap waits in the kernel and
// comes through whole and in order as the program takes it.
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

TEST(FdStreamTest, ReaderThreadHoldsBackAtTheCapAndResumesWhenThereIsRoom) {
    pc::clock_select_virtual(false);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);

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

} // namespace
