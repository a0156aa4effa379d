// dravix: sending a slot to the printer LPT1.
#include <vector>

#include "platform/clock.h"
#include "platform/printer.h"
#include "platform/wintt.h"
#include "printcodes/dravix.h"

namespace dravix {

using namespace colour;

namespace {

// Sends a slot's used bytes and a closing bell to the printer as one job, then shows the outcome
// in a box for three seconds. open_printer makes a first attempt to open the port, and print_bytes
// tries again on a send while it is not open. printer_problem carries the last failure to the
// notice line.
bool printer_is_open = false;
constexpr uint8_t bell = 7;
constexpr uint32_t confirm_pause_ms = 3000;

// Writes the bytes one at a time, as the printer port takes them, and ends the job.
bool print_bytes(const std::vector<uint8_t>& bytes, std::string* error) {
    if (!printer_is_open) {
        printer_is_open = pc::printer_open(error);
        if (!printer_is_open) return false;
    }
    for (uint8_t byte : bytes)
        if (!pc::printer_write(&byte, 1, error)) {
            // The job is ended after a failed write too, with a separate string so that error
            // keeps the reason for the write.
            std::string ignored;
            pc::printer_end_job(&ignored);
            return false;
        }
    return pc::printer_end_job(error);
}

void show_box(int column, std::string_view text) {
    pc::window_open(28, 10, 68, 12, cyan, blue, 2);
    pc::write_at(column, 11, yellow, blue, text);
    pc::delay_ms(confirm_pause_ms);
    pc::window_close();
}

} // namespace

void open_printer() {
    std::string error;
    printer_is_open = pc::printer_open(&error);
    printer_problem = printer_is_open ? "" : error;
}

void send_codes(int slot) {
    std::vector<uint8_t> bytes;
    for (uint8_t code : codes.slots[size_t(slot)])
        if (code != empty_code) bytes.push_back(code);
    bytes.push_back(bell);

    std::string error;
    const bool sent = print_bytes(bytes, &error);
    // Read before printer_problem is replaced, because a success after a failure must also redraw
    // the notice.
    const bool had_problem = !printer_problem.empty();
    printer_problem = sent ? "" : (error.empty() ? "the printer did not take the codes" : error);
    if (!sent || had_problem) show_notice();
    if (sent)
        show_box(38, "Control codes sent!");
    else
        show_box(31, "Printer not ready: codes not sent!");
}

} // namespace dravix
