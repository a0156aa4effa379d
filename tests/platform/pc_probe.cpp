// A tiny program on the platform for whole-program checks and the idle benchmark.
//   pc_probe [echo]     echo: shows typed keys (extended keys as <scan>), 'Q' quits with 0,
//                       'S' plays a 440 Hz tone for 100 ms, 'W' waits 46 s, 'E' ends with 3,
//                       'G' switches to CGA mode 4 and draws colour bands
//   pc_probe poll       polls key_pressed() until a key comes, then exits 0
//   pc_probe wake N     polls key_pressed() while a child process writes its clock into a
//                       pipe every 20 ms; prints how late the program saw each of N writes
//   pc_probe busy N     N passes of drawing one character and polling key_pressed(); prints
//                       the time taken (a working program must not be slowed by idle sleeps)
//   pc_probe sit        for 10 s of clock time shows the milliseconds since its start on row 5,
//                       waiting 70 ms and one tick in turn, and never looks at the keyboard
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/events.h"
#include "platform/exit.h"
#include "platform/start.h"
#include "platform/video.h"
#include "platform/wintt.h"

namespace {

void mark_exit() {
    pc::put_text("[exit chain]");
}

// Mode 4 with four horizontal bands of colours 0..3.
void draw_bands() {
    pc::bios_set_video_mode(4);
    uint8_t* mem = pc::video_memory();
    for (int y = 0; y < 200; ++y) {
        uint8_t colour = uint8_t(y / 50);
        uint8_t pattern = uint8_t(colour * 0x55);
        uint8_t* line = mem + (y % 2 ? 0x2000 : 0) + (y / 2) * 80;
        std::memset(line, pattern, 80);
    }
}

void echo_loop() {
    for (;;) {
        uint8_t ch = pc::read_key();
        if (ch == 0) {
            pc::put_text("<" + std::to_string(pc::read_key()) + ">");
            continue;
        }
        switch (ch) {
        case 'Q':
            pc::halt(0);
        case 'E':
            pc::halt(3);
        case 'S':
            pc::sound(440);
            pc::delay_ms(100);
            pc::no_sound();
            break;
        case 'W':
            pc::delay_ms(46'000);
            break;
        case 13:
            pc::put_text("\r\n");
            break;
        case 'G':
            draw_bands();
            break;
        default:
            pc::put_char(ch);
        }
    }
}

uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

// Wake-up latency of a polling program: how long after a write the callback saw it.
void wake_bench(int samples) {
    int fds[2];
    if (pipe(fds) != 0) pc::halt(1);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (int i = 0; i < samples; ++i) {
            usleep(20'000);
            uint64_t t = monotonic_us();
            if (write(fds[1], &t, sizeof t) != sizeof t) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<uint64_t> late_us;
    bool open = true;
    pc::watch_fd(fds[0], pc::fd_readable, [&](unsigned) {
        uint64_t t;
        ssize_t n = read(fds[0], &t, sizeof t);
        if (n == sizeof t)
            late_us.push_back(monotonic_us() - t);
        else
            open = false;
    });
    while (open && int(late_us.size()) < samples)
        (void)pc::key_pressed();
    pc::unwatch_fd(fds[0]);
    waitpid(child, nullptr, 0);
    std::sort(late_us.begin(), late_us.end());
    uint64_t sum = 0;
    for (uint64_t v : late_us)
        sum += v;
    if (!late_us.empty())
        std::printf("wake latency over %zu writes: median %llu us, max %llu us, mean %llu us\n",
                    late_us.size(), static_cast<unsigned long long>(late_us[late_us.size() / 2]),
                    static_cast<unsigned long long>(late_us.back()),
                    static_cast<unsigned long long>(sum / late_us.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"pc_probe", pc::DefaultDisplay::terminal});
    pc::exit_proc = mark_exit;
    pc::window_open(1, 1, 80, 3, 3, 1, 2);
    pc::write_at(3, 2, 14, 1, "probe ready");
    pc::console_window(1, 4, 80, 25);
    if (argc > 1 && std::strcmp(argv[1], "poll") == 0) {
        while (!pc::key_pressed()) {
        }
        pc::halt(0);
    }
    if (argc > 2 && std::strcmp(argv[1], "busy") == 0) {
        int passes = std::atoi(argv[2]);
        uint64_t t0 = monotonic_us();
        for (int i = 0; i < passes; ++i) {
            pc::put_char(uint8_t('0' + i % 10));
            (void)pc::key_pressed();
        }
        std::printf("busy loop: %d passes of draw + key test in %llu us\n", passes,
                    static_cast<unsigned long long>(monotonic_us() - t0));
        std::fflush(stdout);
        pc::halt(0);
    }
    if (argc > 1 && std::strcmp(argv[1], "sit") == 0) {
        uint64_t t0 = pc::now_us();
        for (int i = 0; pc::now_us() - t0 < 10'000'000; ++i) {
            pc::goto_xy(1, 2);
            pc::put_text("t=" + std::to_string((pc::now_us() - t0) / 1000) + "   ");
            if (i % 2) {
                pc::delay_ms(70);
            } else {
                uint32_t start = pc::bios_ticks();
                while (pc::bios_ticks() == start) {
                }
            }
        }
        pc::halt(0);
    }
    if (argc > 2 && std::strcmp(argv[1], "wake") == 0) {
        wake_bench(std::atoi(argv[2]));
        pc::halt(0);
    }
    echo_loop();
}
