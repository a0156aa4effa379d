// A tiny program on the platform for whole-program checks and the idle benchmark.
//   pc_probe            echo: shows typed keys (extended keys as <scan>), 'Q' quits with 0,
//                       'S' plays a 440 Hz tone for 100 ms, 'W' waits 46 s, 'E' ends with 3
//   pc_probe poll       polls key_pressed() until a key comes, then exits 0
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/start.h"
#include "platform/wintt.h"

namespace {

void mark_exit() { pc::put_text("[exit chain]"); }

void echo_loop() {
    for (;;) {
        uint8_t ch = pc::read_key();
        if (ch == 0) {
            pc::put_text("<" + std::to_string(pc::read_key()) + ">");
            continue;
        }
        switch (ch) {
        case 'Q': pc::halt(0);
        case 'E': pc::halt(3);
        case 'S':
            pc::sound(440);
            pc::delay_ms(100);
            pc::no_sound();
            break;
        case 'W': pc::delay_ms(46'000); break;
        case 13: pc::put_text("\r\n"); break;
        default: pc::put_char(ch);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"pc_probe", pc::DefaultDisplay::terminal});
    pc::exit_proc = mark_exit;
    pc::window_open(1, 1, 80, 3, 3, 1, 2);
    pc::write_at(3, 2, 14, 1, "probe ready");
    pc::console_window(1, 4, 80, 25);
    if (argc > 1 && std::strcmp(argv[1], "poll") == 0) {
        while (!pc::key_pressed()) {}
        pc::halt(0);
    }
    echo_loop();
}
