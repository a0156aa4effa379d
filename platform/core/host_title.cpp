// The host title: the program's name and the state of the first serial port in use.
#include "platform/core/host_title.h"

#include <cstdio>

#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/host_text.h"

namespace pc {
namespace {

struct PortState {
    bool in_use = false;
    char format[32] = "";
    bool carrier = false;
};
PortState ports[5]; // 1..4
std::string name = "pc";
std::string title;       // as last made
bool title_stale = true; // the name or a port changed since

// The title may have changed: the back ends look at the next pass.
void changed() {
    title_stale = true;
    static Timer* present = new Timer([] { present_refresh(true); });
    present->arm_soon();
}

} // namespace

const char* program_name() {
    return name.c_str();
}

void set_program_name(const char* given) {
    name = given;
    title_stale = true;
}

const std::string& host_title() {
    if (!title_stale) return title;
    title = visible_text(program_name());
    for (int port = 1; port <= 4; ++port) {
        if (!ports[port].in_use) continue;
        title += " - COM" + std::to_string(port) + " " + ports[port].format +
                 (ports[port].carrier ? " - online" : " - offline");
        break;
    }
    title_stale = false;
    return title;
}

void host_title_line_format(int port, uint32_t rate_bps, int data_bits, char parity,
                            int stop_bits) {
    if (port < 1 || port > 4) return;
    PortState& p = ports[port];
    char text[32];
    std::snprintf(text, sizeof text, "%u %d%c%d", unsigned(rate_bps), data_bits, parity, stop_bits);
    if (p.in_use && std::string(text) == p.format) return;
    p.in_use = true;
    std::snprintf(p.format, sizeof p.format, "%s", text);
    changed();
}

void host_title_line_carrier(int port, bool carrier) {
    if (port < 1 || port > 4 || ports[port].carrier == carrier) return;
    ports[port].carrier = carrier;
    if (ports[port].in_use) changed();
}

} // namespace pc
