// The active display back end and the coalescing of presents to about 60 per second.
//
// Programs may write video memory directly without telling anyone, so besides the change
// counter the screen is compared with a copy of what was last presented; an unchanged screen
// is not presented again (the back end is spared its work on every idle wake-up).
#include "platform/display/display.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/video.h"

namespace pc {
namespace {

constexpr uint64_t present_interval_us = 16'000;
constexpr size_t cga_bytes = 0x4000;

std::unique_ptr<DisplayBackend> active;
uint64_t presenting_us = 0; // host time spent in presents so far
uint64_t last_present_us = 0;
bool presented_once = false;
uint64_t presented_generation = 0;
VideoKind presented_kind = VideoKind::text;
std::vector<uint8_t> presented_memory; // video memory as last presented (text and CGA modes)
std::vector<uint8_t> presented_pixels; // the indexed frame as last presented

size_t memory_bytes(VideoKind kind) {
    return kind == VideoKind::text ? text_bytes : cga_bytes;
}

bool screen_changed() {
    if (!presented_once || video_generation() != presented_generation) return true;
    VideoKind kind = video_kind();
    if (kind != presented_kind) return true;
    if (kind == VideoKind::indexed) return graphics_frame().pixels != presented_pixels;
    return std::memcmp(video_memory(), presented_memory.data(), memory_bytes(kind)) != 0;
}

void remember_screen() {
    presented_generation = video_generation();
    presented_kind = video_kind();
    if (presented_kind == VideoKind::indexed) {
        presented_pixels = graphics_frame().pixels;
        presented_memory.clear();
    } else {
        size_t n = memory_bytes(presented_kind);
        presented_memory.assign(video_memory(), video_memory() + n);
        presented_pixels.clear();
    }
}

} // namespace

uint64_t display_presenting_us() {
    return presenting_us;
}

DisplayBackend& display() {
    if (!active) active = make_headless_display();
    return *active;
}

void display_set_backend(std::unique_ptr<DisplayBackend> backend) {
    active = std::move(backend);
    presented_once = false;
}

void display_refresh(bool force) {
    uint64_t now = now_us();
    if (!force) {
        if (presented_once && now - last_present_us < present_interval_us) return;
        if (!screen_changed()) return;
    }
    last_present_us = now;
    presented_once = true;
    remember_screen();
    display().present(force);
    presenting_us += now_us() - now;
}

uint64_t display_present_due_in_us() {
    if (!screen_changed()) return UINT64_MAX;
    uint64_t since = now_us() - last_present_us;
    return since >= present_interval_us ? 0 : present_interval_us - since;
}

} // namespace pc
