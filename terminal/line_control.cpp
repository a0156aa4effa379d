// Dialing, hang-up, break and quit: the terminal's line-control boxes.
#include <cctype>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wintt.h"
#include "serial/serial.h"
#include "terminal/ostrel.h"

namespace ostrel {

namespace {

// Runs the actions that act on the phone line or end the session, each with its own box. Dialing
// asks for the tone kind and number, sends the modem command, then polls for carrier with progress
// lines in the terminal area. Hang-up, break and quit share one routine that picks its box and
// steps by action code; quitting only sets a flag that the terminal loop tests.
constexpr int carrier_wait_passes = 46;
constexpr uint32_t half_pass_ms = 500;
constexpr uint32_t cancel_dtr_low_ms = 1000;
constexpr uint32_t hang_up_wait_ms = 3500;
// Also the length of the break signal, which is held for this delay.
constexpr uint32_t box_shown_ms = 2000;

void line_end() {
    pc::put_char(13);
    pc::put_char(10);
}

void write_line(std::string_view text) {
    pc::put_text(text);
    line_end();
}

// Keys are upper-cased before the comparison, so the accepted letters must be given in upper case.
// Other keys are dropped without a sign.
uint8_t read_upper_until(std::string_view accepted) {
    for (;;) {
        uint8_t c = uint8_t(std::toupper(pc::read_key()));
        if (accepted.find(char(c)) != std::string_view::npos) return c;
    }
}

// Waits up to 46 seconds for carrier; Esc cancels by dropping DTR for a second.
void wait_for_carrier() {
    // Each pass checks between two half-second delays, so the checks fall at 0.5, 1.5 and so on to
    // 45.5 seconds; the test after the loop covers the last half second.
    for (int pass = carrier_wait_passes - 1; pass >= 0; --pass) {
        pc::delay_ms(half_pass_ms);
        // Any waiting key is consumed here, so keys other than Esc typed during the wait are lost.
        if (pc::key_pressed() && pc::read_key() == 27) {
            write_line("CANCELLED");
            com_lower_dtr();
            pc::delay_ms(cancel_dtr_low_ms);
            // DTR goes back up so that the line can be used for another call after the cancel.
            com_raise_dtr();
            return;
        }
        if (com_carrier_detect()) {
            write_line("CARRIER DETECTED");
            return;
        }
        pc::delay_ms(half_pass_ms);
    }
    if (!com_carrier_detect()) write_line("NO CARRIER DETECTED");
}

} // namespace

// With "ATDT", the input "555-0123" becomes "ATDT5550123" and a carriage return. An empty number
// leaves just the prefix and the return.
std::string dial_command(std::string_view prefix, std::string_view number) {
    std::string command(prefix);
    for (char c : number)
        if (c >= '0' && c <= '9') command.push_back(c);
    command.push_back('\r');
    return command;
}

void dial() {
    using namespace colour;
    pc::window_open(22, 6, 57, 11, cyan, blue, 2);
    pc::write_at(26, 7, white, blue, "D I A L   T E L E P H O N E");
    pc::write_at(25, 9, white, blue, "[T]ouch tone or [P]ulse dial?");
    pc::cursor_off();
    uint8_t kind = read_upper_until("TP");
    // The 29 blanks match the question's length; the shorter phone prompt would leave its tail
    // showing.
    pc::write_at(25, 9, white, blue, std::string(29, ' '));
    pc::cursor_on();
    std::string_view prefix = kind == 'P' ? "ATDP" : "ATDT";
    pc::write_at(25, 9, white, blue, "Phone number:");
    std::string number = read_line_at(39, 9, 18);
    std::string command = dial_command(prefix, number);
    pc::window_close();
    set_normal_colours();
    use_terminal_area();
    line_end();
    write_line("Dialing " + number + " ... press Esc to cancel.");
    com_send_string(command);
    wait_for_carrier();
}

void line_action(int code) {
    using namespace colour;
    int column = pc::where_x(), row = pc::where_y();
    pc::cursor_off();
    // Hang-up gets one more row, because its failure message goes on row 11.
    pc::window_open(25, 9, 54, code == hang_up ? 12 : 11, cyan, blue, 2);
    static constexpr std::string_view titles[] = {"H A N G I N G   U P !", "B R E A K   S E N T !",
                                                  "Q U I T   < Y / N > ?"};
    // The code is used directly as an index, so it must be 0..2 and the titles must keep the order
    // of LineAction.
    pc::write_at(30, 10, white, blue, titles[code]);
    if (code == quit) {
        if (read_upper_until("YN") == 'Y') flags.quit_requested = true;
    } else if (code == hang_up) {
        com_lower_dtr();
        pc::delay_ms(hang_up_wait_ms);
        if (com_carrier_detect()) {
            pc::write_at(32, 11, white, blue, "Hang up failed...");
        } else {
            com_raise_dtr();
            pc::clear_window();
            draw_status_bar();
            pc::goto_xy(1, 1);
        }
    }
    if (code == send_break) com_set_break(true); // held while the box is shown
    if (code == hang_up || code == send_break) pc::delay_ms(box_shown_ms);
    if (code == send_break) com_set_break(false);
    pc::window_close();
    pc::goto_xy(column, row);
    pc::cursor_on();
    set_normal_colours();
}

} // namespace ostrel
