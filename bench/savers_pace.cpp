// Probe of bench/savers_bench.sh: the savers' pattern loop on the real clock, as the programs run
// it, for a few displays; prints passes per second and the host CPU it took.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/exit.h"
#include "platform/start.h"
#include "savers/savers.h"

namespace {
// Sums user and system time over all threads of the process; only the difference between two
// readings is used.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"savers_pace", pc::DefaultDisplay::window});
    const char* where = std::getenv("PC_DISPLAY");
    const double seconds = 4;
    for (const savers::Figure* f : {&savers::circles_figure, &savers::lines_figure}) {
        for (const char* adapter : {"cga", "ega", "vga", "ibm8514"}) {
            setenv("PC_ADAPTER", adapter, 1);
            savers::figure = f;
            savers::text_size = 1;
            savers::start_graphics(1, argv);
            savers::message = "Gone fishing";
            savers::draw_message_strip(savers::message);
            savers::pick_colour();
            // Interrupts are off for the timed span alone and come back on before the result is
            // printed and graphics closes.
            pc::disable_interrupts();
            uint64_t t0 = pc::now_us();
            double c0 = cpu_seconds();
            long passes = 0;
            // The clock is tested only between passes, so the last one may overrun 4 s: with
            // passes of 0.3 s, the 14th starts at 3.9 s and ends at 4.2 s.
            while (pc::now_us() - t0 < uint64_t(seconds * 1e6)) {
                savers::pattern_pass();
                ++passes;
            }
            // The measured time, not the nominal 4 s, is the divisor, so an overrun does not
            // inflate the rate: 14 passes in 4.2 s give 3.3 passes/s.
            double wall = double(pc::now_us() - t0) / 1e6, cpu = cpu_seconds() - c0;
            pc::enable_interrupts();
            std::printf("%s on %s (%dx%d), %s: %.1f passes/s, host CPU %.2f%% of one core\n",
                        f->program, adapter, savers::max_x + 1, savers::max_y + 1,
                        where ? where : "window", double(passes) / wall, 100 * cpu / wall);
            std::fflush(stdout);
            pc::closegraph();
        }
    }
    pc::halt(0);
}
