// transfer_menu and run_transfer: protocol choice, the transfer window, the mode question.
#include "transfer/transfer.h"

#include <string>

#include "platform/console.h"
#include "platform/wintt.h"
#include "screen/screen.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// Asks which protocol a transfer should use and starts it. transfer_menu draws the question, takes
// one key and closes its box. A key of the family then goes to run_protocol, while A or X picks a
// banner row, whose title and hint fill a new window and whose request goes to run_transfer. That
// function gives each transfer a fresh TransferState. Esc leaves without a transfer.
constexpr uint8_t blue = 1, cyan = 3, yellow = 14, white = 15;
constexpr uint8_t esc_key = 27;

const char* const separator =
    "\xC7\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB6";

struct Banner {
    char direction;
    uint8_t key;
    const char* title;
    const char* hint;
    TransferRequest request;
};

constexpr Banner banners[] = {
    {'U', 'A', "ASCII file upload ...", "Press Ctrl-C to cancel the upload!",
     TransferRequest::ascii_send},
    {'D', 'A', "ASCII file download ...", "Using ASCII XON/XOFF file protocol",
     TransferRequest::text_capture},
    {'U', 'X', "Xmodem upload ...", "Press Ctrl-X to cancel Xmodem send",
     TransferRequest::xmodem_send},
    {'D', 'X', "Xmodem download...", "Press Ctrl-X to end Xmodem receive",
     TransferRequest::xmodem_receive},
};

// The family's entry for a protocol: "[Y]modem" when the name begins with its key, else
// "[1] Xmodem-1K".
std::string menu_entry(const Protocol& p) {
    std::string name = p.name;
    // Clearing bit 0x20 turns a small letter into its capital, so a name in either case matches
    // its key. A digit has that bit set ('1' is 0x31 and becomes 0x11), so a digit key always
    // takes the prefix form.
    if (!name.empty() && (name[0] & ~0x20) == p.key)
        return "[" + name.substr(0, 1) + "]" + name.substr(1);
    return std::string("[") + char(p.key) + "] " + name;
}

} // namespace

void show_banner(std::string_view title, std::string_view hint) {
    pc::write_at(25, 8, yellow, blue, title);
    pc::write_at(25, 15, yellow, blue, hint);
    pc::write_at(22, 9, cyan, blue, separator);
    pc::write_at(22, 14, cyan, blue, separator);
    // message_at draws in the current colours, so they are set here before run_transfer writes its
    // messages.
    pc::text_color(white);
    pc::text_background(blue);
}

void transfer_menu(char direction) {
    bool upload = direction == 'U' || direction == 'u';
    // With the family on, its protocols stand two to a row under the question, and the box
    // grows by their rows.
    std::span<const Protocol> family =
        transfers_all() ? protocol_table() : std::span<const Protocol>{};
    // Rounds up so that an odd last entry still gets a row. Four entries give 2 rows, the choice
    // on row 13 and the box's bottom on row 15; an empty family gives 0, 11 and 13.
    int family_rows = int(family.size() + 1) / 2;
    int choice_row = 11 + family_rows;
    std::string accepted = "AX\x1B";
    pc::window_open(22, 6, 57, 13 + family_rows, cyan, blue, 2);
    pc::write_at(28, 10, white, blue, "Use [A]scii or [X]modem?");
    for (size_t i = 0; i < family.size(); ++i) {
        pc::write_at(i % 2 ? 43 : 28, 11 + int(i / 2), white, blue, menu_entry(family[i]));
        // read_choice compares capitals, so a small letter as a key could never be chosen.
        accepted += char(family[i].key);
    }
    pc::write_at(32, choice_row, white, blue, "Your choice:");
    pc::text_color(white);
    pc::text_background(blue);
    if (upload)
        message_at(34, 8, "U P L O A D");
    else
        message_at(32, 8, "D O W N L O A D");
    pc::goto_xy(45, choice_row);
    uint8_t key = read_choice(accepted);
    pc::window_close();
    if (key == esc_key) {
        set_normal_colours();
        return;
    }
    if (key != 'A' && key != 'X') {
        // read_choice returns only accepted keys, so this one came from a family row. run_protocol
        // sets the normal colours itself.
        run_protocol(*find_protocol(key), upload);
        return;
    }
    for (const Banner& b : banners) {
        if (b.direction != (upload ? 'U' : 'D') || b.key != key) continue;
        pc::window_open(22, 7, 61, 16, cyan, blue, 2);
        show_banner(b.title, b.hint);
        run_transfer(b.request);
        pc::window_close();
        break;
    }
    set_normal_colours();
}

void run_transfer(TransferRequest request) {
    TransferState state;
    pc::console_window(1, 1, 80, 25);
    switch (request) {
    case TransferRequest::xmodem_send:
        xmodem_upload(state);
        break;
    case TransferRequest::xmodem_receive:
        clear_message_lines();
        message_at(25, 11, "[X]modem checksum or [C]rc 16-bit");
        message_at(25, 12, "Select error-checking mode: ");
        // Esc is not accepted here: only C or X ends the question. The mode has to be in state
        // before receive_file is given it.
        state.crc_mode = read_choice("CX") == 'C';
        clear_message_lines();
        receive_file(state, ReceiveKind::xmodem);
        break;
    case TransferRequest::ascii_send:
        ascii_upload(state);
        break;
    case TransferRequest::text_capture:
        receive_file(state, ReceiveKind::capture);
        break;
    }
}

} // namespace ostrel
