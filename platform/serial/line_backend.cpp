// make_line_backend: the COM settings as a table of back ends, and the options after a comma.
#include <charconv>
#include <string>

#include "platform/core/host_notice.h"
#include "platform/serial/line.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

ModemFactory modem_factory = nullptr;

constexpr uint32_t min_rate_bps = 50, max_rate_bps = 4'000'000;

// What follows the first comma of a setting that takes options: ",RATE" and, for a device,
// ",direct", in any order.
struct LineOptions {
    uint32_t rate_bps = 0; // 0: the rate the program programs
    bool direct = false;
};

using LineFactory = std::unique_ptr<LineBackend> (*)(std::string_view setting,
                                                     std::string_view rest,
                                                     const LineOptions& options, std::string* error,
                                                     std::string_view port);

// One kind of COM setting: the text it starts with (or is, when whole), how it is written in
// the error for a setting that is none of them, which options it takes after a comma, and what
// makes its back end from the rest of the text.
struct LineKind {
    enum Options { none, rate, rate_and_direct };
    std::string_view prefix;
    bool whole;
    std::string_view usage;
    Options options;
    LineFactory make;
};

// Splits the options off setting (which keeps the text before the first comma). Returns false
// with the reason in *error for an option that kind does not take.
bool split_options(std::string_view* setting, LineKind::Options takes, LineOptions* options,
                   std::string* error) {
    size_t comma = setting->find(',');
    if (comma == std::string_view::npos) return true;
    std::string_view rest = setting->substr(comma + 1);
    *setting = setting->substr(0, comma);
    const std::string allowed =
        takes == LineKind::rate_and_direct ? "\",RATE\" and \",direct\"" : "\",RATE\"";
    while (true) {
        size_t next = rest.find(',');
        std::string_view option = rest.substr(0, next);
        uint32_t rate = 0;
        auto [end, failed] = std::from_chars(option.data(), option.data() + option.size(), rate);
        if (option == "direct" && takes == LineKind::rate_and_direct && !options->direct) {
            options->direct = true;
        } else if (!option.empty() && failed == std::errc{} &&
                   end == option.data() + option.size() && options->rate_bps == 0) {
            if (rate < min_rate_bps || rate > max_rate_bps) {
                *error = "\"" + std::string(option) + "\" is not a line rate (" +
                         std::to_string(min_rate_bps) + " to " + std::to_string(max_rate_bps) + ")";
                return false;
            }
            options->rate_bps = rate;
        } else {
            *error = "\"" + std::string(option) + "\" is not an option here (the options are " +
                     allowed + ", each once)";
            return false;
        }
        if (next == std::string_view::npos) return true;
        rest = rest.substr(next + 1);
    }
}

std::unique_ptr<LineBackend> refuse(std::string* error, std::string reason) {
    *error = std::move(reason);
    return nullptr;
}

constexpr LineKind line_kinds[] = {
    {"/", false, "a device path such as /dev/ttyS0", LineKind::rate_and_direct,
     [](std::string_view setting, std::string_view, const LineOptions& options, std::string* error,
        std::string_view port) { return make_device_line(setting, options.direct, error, port); }},
    {"tcp:", false, "tcp:HOST:PORT", LineKind::rate,
     [](std::string_view, std::string_view rest, const LineOptions&, std::string* error,
        std::string_view port) { return make_tcp_line(rest, error, port); }},
    {"pty", true, "pty", LineKind::rate,
     [](std::string_view, std::string_view, const LineOptions&, std::string* error,
        std::string_view port) { return make_pty_line("", error, port); }},
    {"pty:", false, "pty:PATH", LineKind::rate,
     [](std::string_view, std::string_view rest, const LineOptions&, std::string* error,
        std::string_view port) {
         if (rest.empty()) return refuse(error, "pty: needs a path for the link after the colon");
         return make_pty_line(rest, error, port);
     }},
    {"exec:", false, "exec:COMMAND", LineKind::none,
     [](std::string_view, std::string_view rest, const LineOptions&, std::string* error,
        std::string_view port) {
         if (rest.empty()) return refuse(error, "exec: needs a command after the colon");
         return make_exec_line(rest, error, port);
     }},
    {"modem", true, "modem", LineKind::none,
     [](std::string_view, std::string_view, const LineOptions&, std::string* error,
        std::string_view) {
         if (!modem_factory) return refuse(error, "modem: no built-in modem in this program");
         return modem_factory(error);
     }},
};

} // namespace

void line_set_modem_factory(ModemFactory factory) {
    modem_factory = factory;
}

std::unique_ptr<LineBackend> make_line_backend(std::string_view setting, std::string* error,
                                               std::string_view port) {
    std::string ignored;
    if (!error) error = &ignored;
    for (const LineKind& kind : line_kinds) {
        std::string_view base = setting;
        LineOptions options;
        if (kind.options != LineKind::none) base = base.substr(0, base.find(','));
        bool match = kind.whole ? base == kind.prefix : base.starts_with(kind.prefix);
        if (!match) continue;
        if (kind.options != LineKind::none &&
            !split_options(&setting, kind.options, &options, error))
            return nullptr;
        std::unique_ptr<LineBackend> line =
            kind.make(setting, setting.substr(kind.prefix.size()), options, error, port);
        if (line && options.rate_bps) {
            line->fixed_rate_bps = options.rate_bps;
            host_notice(std::string(port) + " runs at " + std::to_string(options.rate_bps) +
                        " bps, whatever rate the program sets");
        }
        return line;
    }
    std::string usage;
    for (const LineKind& kind : line_kinds)
        usage += std::string(kind.usage) + ", ";
    usage.resize(usage.size() - 2);
    return refuse(error, "not a line setting (use " + usage + " or none)");
}

} // namespace pc
