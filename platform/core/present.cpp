// The display's side of idle points and waits, as the display registered it (display.cpp).
// Until then, and in a program without a display, nothing is presented and no present is due.
#include <cstdint>

#include "platform/core/core.h"

namespace pc {
namespace {

PresentHooks hooks{};

} // namespace

void present_register(const PresentHooks& registered) {
    hooks = registered;
}

const PresentHooks& present_hooks() {
    return hooks;
}

void present_refresh(bool force) {
    if (hooks.refresh) hooks.refresh(force);
}

uint64_t present_due_in_us() {
    return hooks.due_in_us ? hooks.due_in_us() : UINT64_MAX;
}

uint64_t present_before_sleep() {
    return hooks.before_sleep ? hooks.before_sleep() : UINT64_MAX;
}

void present_woke() {
    if (hooks.woke) hooks.woke();
}

void present_at_work(uint64_t now) {
    if (hooks.at_work) hooks.at_work(now);
}

uint64_t present_host_us() {
    return hooks.presenting_us ? hooks.presenting_us() : 0;
}

void present_for_wait(uint64_t wait_us) {
    if (hooks.for_wait) hooks.for_wait(wait_us);
}

uint64_t present_next_slot_us(uint64_t now) {
    return hooks.next_slot_us ? hooks.next_slot_us(now) : UINT64_MAX;
}

} // namespace pc
