// walkshow's timed loops on the real clock: how long each wipe of the scene and the dissolve
// take with the period machine's costs, and the host CPU they use meanwhile.
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/start.h"
#include "scene/walkshow.h"

namespace {
double cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
template <class F> void time_it(const char* label, F work) {
    uint64_t t0 = pc::now_us();
    double c0 = cpu_s();
    work();
    double seconds = double(pc::now_us() - t0) / 1e6;
    std::printf("%s: %.3f s (host CPU %.1f%% of one core meanwhile)\n", label, seconds,
                100 * (cpu_s() - c0) / seconds);
}
} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"scene_pace"});
    walkshow::INIT_ROW_TABLES();
    walkshow::SHUFFLE_ORDER(walkshow::dissolve_steps);
    walkshow::SET_VIDEO_MODE(4);
    std::vector<uint8_t> picture(walkshow::image_buffer_bytes, 0x1B);
    time_it("WIPE_SCREEN (A, 0, 6), background from the bottom up",
            [&] { walkshow::WIPE_SCREEN(picture.data(), 0, 6); });
    time_it("WIPE_SCREEN (C, 2, 2), interlude from the left",
            [&] { walkshow::WIPE_SCREEN(picture.data(), 2, 2); });
    time_it("WIPE_SCREEN (A, 1, 1), background back from the right",
            [&] { walkshow::WIPE_SCREEN(picture.data(), 1, 1); });
    time_it("DISSOLVE (0)", [] { walkshow::DISSOLVE(0); });
    return 0;
}
