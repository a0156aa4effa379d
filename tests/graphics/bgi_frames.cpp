// bgi_frames: a small BGI program for the window tests. On the VGA screen a circle and a line
// move in 40 frames, 20 ms apart, each frame's pair erased before the next is drawn (so most
// rows the window has shown change again, and some go back to black); the last frame stays
// until a key.
#include <cstdint>

#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/start.h"

namespace {

void frame(int i, int16_t colour) {
    pc::setcolor(colour);
    pc::circle(int16_t(100 + 11 * i), int16_t(240 - 3 * i), 60);
    pc::line(0, int16_t(12 * i), 639, int16_t(479 - 12 * i));
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"bgi_frames", pc::DefaultDisplay::window});
    int16_t driver = 0, mode = 0;
    pc::detectgraph(driver, mode);
    pc::initgraph(driver, mode, "");
    for (int i = 0; i < 40; ++i) {
        if (i > 0) frame(i - 1, 0);
        frame(i, int16_t(i % 15 + 1));
        pc::delay_ms(20);
    }
    (void)pc::read_key();
    pc::closegraph();
    pc::halt(0);
}
