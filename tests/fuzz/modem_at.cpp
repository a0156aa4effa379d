// The modem's AT command lines and dial strings: parsed or refused, never more.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/modem/modem_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto commands = pc::parse_command_line(text)) {
        for (const pc::ModemCommand& c : *commands) {
            if (c.kind == pc::CommandKind::register_set && (c.value < 0 || c.value > 255))
                std::abort(); // a register holds a byte
            if (c.kind == pc::CommandKind::dial) pc::read_dial_string(c.dial);
        }
    }
    pc::DialRequest dial = pc::read_dial_string(text);
    for (char digit : dial.digits)
        if (digit < '0' || digit > '9') std::abort();
    return 0;
}
