// What one timed sleep and wake-up costs this host in CPU time: 2000 sleeps of 1 ms in
// epoll_pwait2, as the event loop sleeps between character times. A virtual machine makes this
// much dearer than bare metal, and it bounds the CPU per line byte of any program that wakes
// for the line.
//
// `wake_cost pty`: what one write of 8 bytes to a pty's master costs beyond the sleep before it
// (500 writes 8 ms apart, a thread reading the slave), as a sender that hands a line's bytes
// over every 8 ms of line time pays it; the kernel hands each write on through a worker.
#include <pty.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double thread_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU of `count` sleeps of `ns` each, with `work` after each.
template <class Work> double sleeps_us(int ep, int count, long ns, Work work) {
    epoll_event events[4];
    const timespec wait{0, ns};
    double start = thread_cpu_us();
    for (int i = 0; i < count; ++i) {
        epoll_pwait2(ep, events, 4, &wait, nullptr);
        work();
    }
    return thread_cpu_us() - start;
}

int pty_write_cost(int ep) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    std::thread reader([slave] {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(slave, buffer, sizeof buffer);
            if (n <= 0 || buffer[n - 1] == 'Q') break;
        }
    });
    constexpr int writes = 500;
    char bytes[8];
    std::memset(bytes, 'a', sizeof bytes);
    double sleeping = sleeps_us(ep, writes, 8'000'000, [] {});
    double writing = sleeps_us(ep, writes, 8'000'000, [&] {
        if (write(master, bytes, sizeof bytes) < 0) std::perror("write");
    });
    if (write(master, "Q", 1) < 0) std::perror("write");
    reader.join();
    std::printf("%.2f\n", (writing - sleeping) / writes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (argc > 1 && std::strcmp(argv[1], "pty") == 0) return pty_write_cost(ep);
    constexpr int sleeps = 2000;
    std::printf("%.2f\n", sleeps_us(ep, sleeps, 1'000'000, [] {}) / sleeps);
    return 0;
}
