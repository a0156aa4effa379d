// The active display back end and the coalescing of presents to about 60 per second.
#include "platform/display.h"

#include "platform/clock.h"
#include "platform/private/core.h"
#include "platform/video.h"

namespace pc {
namespace {

// Holds the back end and limits unforced presents to one per interval, while forced ones pass at
// once. The due time is worked out from the change counter as it stood at the last present.
constexpr uint64_t present_interval_us = 16'000;

std::unique_ptr<DisplayBackend> active;
uint64_t last_present_us = 0;
bool presented_once = false;
uint64_t presented_generation = 0;

} // namespace

DisplayBackend& display() {
    if (!active) active = make_headless_display();
    return *active;
}

void display_set_backend(std::unique_ptr<DisplayBackend> backend) { active = std::move(backend); }

void display_refresh(bool force) {
    uint64_t now = now_us();
    if (!force && presented_once && now - last_present_us < present_interval_us) return;
    last_present_us = now;
    presented_once = true;
    // Read before present(), so a change counted during the present still differs afterwards and
    // falls due later.
    presented_generation = video_generation();
    display().present(force);
}

uint64_t display_present_due_in_us() {
    if (video_generation() == presented_generation) return UINT64_MAX;
    uint64_t since = now_us() - last_present_us;
    return since >= present_interval_us ? 0 : present_interval_us - since;
}

} // namespace pc
