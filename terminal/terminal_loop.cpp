// The terminal loop and the program's start-up and exit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ansi.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/idle.h"
#include "platform/keys.h"
#include "platform/line_map.h"
#include "platform/session_log.h"
#include "platform/start.h"
#include "platform/wintt.h"
#include "serial/serial.h"
#include "terminal/ostrel.h"
#include "transfer/protocols.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"

namespace ostrel {

TerminalFlags flags;
LineSettings line_settings;

namespace {

int saved_column = 1, saved_row = 1;

void remember_cursor() {
    saved_column = pc::where_x();
    saved_row = pc::where_y();
}

void back_to_terminal_area() {
    use_terminal_area();
    pc::goto_xy(saved_column, saved_row);
}

// A transfer over the saved screen, which comes back afterwards as it was.
template <typename Transfer> void over_saved_screen(Transfer transfer) {
    remember_cursor();
    use_full_screen();
    pc::screen_save(1);
    transfer();
    pc::screen_restore(1);
    pc::screen_dispose(1);
    back_to_terminal_area();
    pc::cursor_on();
}

void run_transfer(char direction) {
    over_saved_screen([direction] { transfer_menu(direction); });
}

// With the family on, a remote sz's greeting starts a ZMODEM download without a key.
ZmodemStartWatch zmodem_watch;

void watch_for_zmodem(uint8_t byte) {
    if (!zmodem_watch.take(byte) || !transfers_all()) return;
    if (const Protocol* zmodem = find_protocol('Z'))
        over_saved_screen([zmodem] { run_protocol_download(*zmodem); });
}

// The short notice of the ANSI key: a box over the terminal area that closes at the next key,
// the next received byte, or after about a second, so the loop never stops for it. It is closed
// before anything is written to the terminal area, so what it covered and the cursor it saved
// come back as they were and the next byte lands where it would have without it.
bool notice_open = false;
uint32_t notice_ticks = 0;
constexpr uint32_t notice_duration_ticks = 18;

void close_notice() {
    if (!notice_open) return;
    pc::window_close();
    notice_open = false;
}

void show_ansi_notice() {
    using namespace colour;
    close_notice();
    constexpr int left = 29, right = 52;
    std::string_view text = pc::ansi_loaded() ? "ANSI screen on" : "ANSI screen off";
    pc::window_open(left, 12, right, 14, cyan, blue, 2);
    pc::write_at(left + 1 + (right - left - 1 - int(text.size())) / 2, 13, white, blue, text);
    notice_open = true;
    notice_ticks = pc::bios_ticks();
}

bool notice_expired() {
    uint32_t elapsed = (pc::bios_ticks() + pc::ticks_per_day - notice_ticks) % pc::ticks_per_day;
    return elapsed >= notice_duration_ticks;
}

// Alt-A: the ANSI console driver on or off while the terminal runs. Either way the driver
// starts afresh and the terminal's own colours come back.
void toggle_ansi() {
    pc::ansi_load(!pc::ansi_loaded());
    set_normal_colours();
    show_ansi_notice();
}

// With the driver on, the cursor and editing keys send what ANSI terminals send for them.
std::string_view ansi_key_sequence(uint8_t scan) {
    switch (scan) {
    case pc::scan::up:
        return "\x1b[A";
    case pc::scan::down:
        return "\x1b[B";
    case pc::scan::right:
        return "\x1b[C";
    case pc::scan::left:
        return "\x1b[D";
    case pc::scan::home:
        return "\x1b[H";
    case pc::scan::end:
        return "\x1b[F";
    case pc::scan::pgup:
        return "\x1b[5~";
    case pc::scan::pgdn:
        return "\x1b[6~";
    case pc::scan::ins:
        return "\x1b[2~";
    case pc::scan::del:
        return "\x1b[3~";
    default:
        return {};
    }
}

void function_key(uint8_t scan) {
    switch (scan) {
    case pc::scan::f1: // F1
        show_help_box();
        break;
    case pc::scan::f1 + 1: // F2
        use_full_screen();
        dial();
        use_terminal_area();
        break;
    case pc::scan::f1 + 2: // F3
        run_transfer('U');
        break;
    case pc::scan::f1 + 3: // F4
        run_transfer('D');
        break;
    case pc::scan::f1 + 4: // F5
        line_action(hang_up);
        break;
    case pc::scan::f1 + 5: // F6
        remember_cursor();
        use_full_screen();
        run_dos_command(shell_sentinel);
        back_to_terminal_area();
        break;
    case pc::scan::f1 + 6: // F7
        line_action(send_break);
        break;
    case pc::scan::f1 + 7: // F8
        host_mode_menu();
        pc::cursor_on();
        break;
    case pc::scan::f1 + 8: // F9
        line_action(quit);
        break;
    case ansi_toggle_scan:
        toggle_ansi();
        break;
    default:
        // F10 and the other extended keys do nothing, but with the driver on the cursor and
        // editing keys reach the line.
        if (pc::ansi_loaded())
            for (char ch : ansi_key_sequence(scan))
                com_send(uint8_t(ch));
        break;
    }
}

// A typed or received byte through the host's line-ending maps (PC_MAP; none by default).
void send_mapped(uint8_t c) {
    uint8_t out[2];
    for (size_t i = 0, n = pc::line_map_sent(c, out); i < n; ++i)
        com_send(out[i]);
}

void show_received(uint8_t b) {
    pc::session_log_received(b);
    uint8_t out[2];
    // Through the console device: with the ANSI driver loaded its sequences act.
    for (size_t i = 0, n = pc::line_map_received(b, out); i < n; ++i)
        pc::ansi_put_char(out[i]);
}

void typed_key(uint8_t c) {
    send_mapped(c);
    if (flags.lf_after_cr_sent && c == 13) com_send(10);
    if (flags.local_echo) pc::ansi_put_char(c);
    if (flags.erase_with_backspace && c == 8) {
        pc::ansi_put_char(8);
        pc::ansi_put_char(' ');
    }
}

} // namespace

void terminal_loop() {
    do {
        bool worked = false;
        if (notice_open && notice_expired()) close_notice();
        if (pc::key_pressed()) {
            close_notice();
            KeyPair key = read_key_pair();
            if (key.character != 0)
                typed_key(key.character);
            else
                function_key(key.scan);
            worked = true;
        }
        uint8_t b = com_receive();
        if (b != 0) {
            close_notice();
            show_received(b);
            if (flags.lf_after_cr_received && b == 13) com_send(10);
            watch_for_zmodem(b);
            worked = true;
        }
        // A pass that found work keeps the loop running at full speed; idle passes let the
        // platform sleep until a key or a line byte comes.
        if (worked) pc::idle_point(true);
    } while (!flags.quit_requested);
}

void run_ostrel(int argc, char** argv) {
    // An unusable transfer setting stops the program before the screen is touched.
    if (std::string why = transfers_setting_error(); !why.empty()) {
        std::fprintf(stderr, "ostrel: %s\n", why.c_str());
        std::exit(1);
    }
    pc::start(argc, argv,
              {"ostrel", pc::DefaultDisplay::terminal, "",
               "A serial terminal for a Hayes modem: dialing, host mode, XMODEM and ASCII\n"
               "transfers, a shell. COM1 is a built-in modem that dials TCP hosts from a phone\n"
               "book; COM1..COM4 name other lines (a device, tcp:HOST:PORT, pty, exec:COMMAND).\n"
               "Settings are kept in OSTREL.CFG in the current folder.\n"});
    com_start();
    set_normal_colours();
    flags = TerminalFlags{};
    saved_column = saved_row = 1;
    pc::cursor_off();
    pc::clear_window();
    run_setup_screen();
    pc::cursor_on();
    pc::clear_window();
    draw_status_bar();
    use_terminal_area();
    terminal_loop();
    close_notice();
    use_full_screen();
    set_normal_colours();
    com_deinstall();
    pc::clear_window();
    // A run whose driver could not be installed did not do its work: say so to the caller.
    pc::halt(flags.install_failed ? 1 : 0);
}

} // namespace ostrel
