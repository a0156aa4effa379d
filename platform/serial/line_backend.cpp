// make_line_backend: picks the back end for a COM setting.
#include <string>

#include "platform/modem/modem.h"
#include "platform/serial/line.h"
#include "platform/serial/line_backends.h"

namespace pc {

std::unique_ptr<LineBackend> make_line_backend(std::string_view setting, std::string* error,
                                               std::string_view port) {
    std::string ignored;
    if (!error) error = &ignored;
    auto after = [&](std::string_view prefix) { return setting.substr(prefix.size()); };
    if (setting == "modem") return make_modem(error);
    if (setting.starts_with("tcp:")) return make_tcp_line(after("tcp:"), error, port);
    if (setting == "pty") return make_pty_line("", error, port);
    if (setting.starts_with("pty:")) {
        if (after("pty:").empty()) {
            *error = "pty: needs a path for the link after the colon";
            return nullptr;
        }
        return make_pty_line(after("pty:"), error, port);
    }
    if (setting.starts_with("exec:")) {
        if (after("exec:").empty()) {
            *error = "exec: needs a command after the colon";
            return nullptr;
        }
        return make_exec_line(after("exec:"), error, port);
    }
    if (setting.starts_with("/")) return make_device_line(setting, error);
    *error = "not a line setting (use a device path such as /dev/ttyS0, tcp:HOST:PORT, pty, "
             "pty:PATH, exec:COMMAND, modem or none)";
    return nullptr;
}

} // namespace pc
