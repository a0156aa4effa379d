// make_line_backend: the COM settings as a table of back ends.
#include <string>

#include "platform/modem/modem_factory.h"
#include "platform/serial/line.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

using LineFactory = std::unique_ptr<LineBackend> (*)(std::string_view setting,
                                                     std::string_view rest, std::string* error,
                                                     std::string_view port);

// One kind of COM setting: the text it starts with (or is, when whole), how it is written in
// the error for a setting that is none of them, and what makes its back end from the rest of
// the text.
struct LineKind {
    std::string_view prefix;
    bool whole;
    std::string_view usage;
    LineFactory make;
};

std::unique_ptr<LineBackend> refuse(std::string* error, std::string reason) {
    *error = std::move(reason);
    return nullptr;
}

constexpr LineKind line_kinds[] = {
    {"/", false, "a device path such as /dev/ttyS0",
     [](std::string_view setting, std::string_view, std::string* error, std::string_view) {
         return make_device_line(setting, error);
     }},
    {"tcp:", false, "tcp:HOST:PORT",
     [](std::string_view, std::string_view rest, std::string* error, std::string_view port) {
         return make_tcp_line(rest, error, port);
     }},
    {"pty", true, "pty",
     [](std::string_view, std::string_view, std::string* error, std::string_view port) {
         return make_pty_line("", error, port);
     }},
    {"pty:", false, "pty:PATH",
     [](std::string_view, std::string_view rest, std::string* error, std::string_view port) {
         if (rest.empty()) return refuse(error, "pty: needs a path for the link after the colon");
         return make_pty_line(rest, error, port);
     }},
    {"exec:", false, "exec:COMMAND",
     [](std::string_view, std::string_view rest, std::string* error, std::string_view port) {
         if (rest.empty()) return refuse(error, "exec: needs a command after the colon");
         return make_exec_line(rest, error, port);
     }},
    {"modem", true, "modem",
     [](std::string_view, std::string_view, std::string* error, std::string_view) {
         return make_modem(error);
     }},
};

} // namespace

std::unique_ptr<LineBackend> make_line_backend(std::string_view setting, std::string* error,
                                               std::string_view port) {
    std::string ignored;
    if (!error) error = &ignored;
    for (const LineKind& kind : line_kinds) {
        bool match = kind.whole ? setting == kind.prefix : setting.starts_with(kind.prefix);
        if (match) return kind.make(setting, setting.substr(kind.prefix.size()), error, port);
    }
    std::string usage;
    for (const LineKind& kind : line_kinds)
        usage += std::string(kind.usage) + ", ";
    usage.resize(usage.size() - 2);
    return refuse(error, "not a line setting (use " + usage + " or none)");
}

} // namespace pc
