// The reset of the whole machine for tests: each part's own reset, devices first, then the
// clock, the event loop and the machine from the processor up.
#include "platform/host/reset.h"

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/host/keyscript.h"
#include "platform/serial/uart.h"
#include "platform/text/text.h"
#include "platform/video.h"

namespace pc {

void platform_reset(bool virtual_clock) {
    for (int port = 1; port <= 4; ++port)
        uart_attach(port, nullptr);
    clock_select_virtual(virtual_clock);
    events_reset();
    cpu_reset();
    pic_reset();
    bios_reset();
    keyscript_reset();
    bios_set_video_mode(3);
    console_reset();
    wintt_reset();
    idle_reset();
    period_reset();
}

} // namespace pc
