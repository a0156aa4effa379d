// What one timed sleep and wake-up costs this host in CPU time: 2000 sleeps of 1 ms in
// epoll_pwait2, as the event loop sleeps between character times. A virtual machine makes this
// much dearer than bare metal, and it bounds the CPU per line byte of any program that wakes
// for the line.
#include <sys/epoll.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

int main() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event events[4];
    const timespec ms{0, 1'000'000};
    constexpr int sleeps = 2000;
    for (int i = 0; i < sleeps; ++i)
        epoll_pwait2(ep, events, 4, &ms, nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double us = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::printf("%.2f\n", us / sleeps);
    return 0;
}
