// Platform start-up: host settings, clock, key script, COM ports, signals, display.
#include "platform/start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ansi.h"
#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/host_title.h"
#include "platform/display/display.h"
#include "platform/display/terminal_image.h"
#include "platform/exit.h"
#include "platform/host/keyscript.h"
#include "platform/host_file.h"
#include "platform/host_text.h"
#include "platform/line_map.h"
#include "platform/modem/modem_factory.h"
#include "platform/printer.h"
#include "platform/serial/line.h"
#include "platform/serial/uart.h"
#include "platform/session_log.h"
#include "platform/text/text.h"

namespace pc {
namespace {

// Turns the command line and the environment into a running platform. start answers --help and
// --version, then picks the clock, loads the key script, opens the snapshot, speaker and session
// logs, reads the line map, makes a display, attaches the COM ports, and last of all installs the
// signal handlers and starts the display. A setting that cannot be used ends in refuse, which
// prints one message and exits with code 1 before the display is started. The order matters, since
// later steps use the clock, name and maps set by earlier ones.
constexpr size_t key_script_limit = 16 << 20;

// The message quotes settings and files: their control characters are shown, never sent.
[[noreturn]] void refuse(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_name(), visible_text(message).c_str());
    std::fflush(stderr);
    // _Exit runs no atexit handlers and no destructors, so the message is flushed by hand just
    // before.
    std::_Exit(1);
}

// Unset and empty variables both come back as an empty string, so callers cannot tell them apart;
// host_message needs that difference and calls getenv itself.
std::string setting(const char* key) {
    const char* v = std::getenv(key);
    return v ? std::string(v) : std::string();
}

// A setting that is on or off (unset: off); any other value stops the program.
bool on_off_setting(const char* key) {
    std::string v = setting(key);
    if (v == "on") return true;
    if (!v.empty() && v != "off")
        refuse(std::string(key) + " must be on or off, not \"" + v + "\"");
    return false;
}

// Set by choose_display only once the foreign window has been made, and read through
// in_screen_saver_window.
bool screen_saver_mode = false;

// The X window a screen saver's host names on the command line or in the environment; false
// when none is named.
bool screen_saver_window(int argc, char** argv, unsigned long* id) {
    std::string env = setting("XSCREENSAVER_WINDOW"), named;
    bool root = false, given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-root") root = true;
        if (arg == "-window-id") {
            if (i + 1 >= argc) refuse("-window-id needs the number of a window");
            // Stepping i over the number keeps it from being read as a switch; when -window-id is
            // repeated, the last one counts.
            named = argv[++i];
            given = true;
        }
    }
    if (!given && !root && env.empty()) return false;
    // The command line's number wins over the environment. With -root alone, the environment's
    // window is still used if there is one.
    if (!given) named = env;
    *id = 0;
    if (named.empty()) return true; // -root without XSCREENSAVER_WINDOW: the root window
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so "0x1A" gives 26. strtoull also
    // accepts a minus sign and wraps the value round, hence the separate test for '-' below; end
    // must reach the terminator, so "12ab" is refused.
    unsigned long long v = std::strtoull(named.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v == 0 || v > 0xFFFFFFFFull || named[0] == '-')
        refuse(std::string(given ? "-window-id" : "XSCREENSAVER_WINDOW") +
               " must be the number of a window, not \"" + named + "\"");
    *id = static_cast<unsigned long>(v);
    return true;
}

std::unique_ptr<DisplayBackend> choose_display(int argc, char** argv, const ProgramInfo& info) {
    std::string want = setting("PC_DISPLAY");
    unsigned long saver_window = 0;
    // headless is tested before the saver window, so it wins even when a window is named; other
    // PC_DISPLAY values are not looked at once a window is found.
    if (info.screen_saver && want != "headless" && screen_saver_window(argc, argv, &saver_window)) {
        std::string why;
        auto w = make_foreign_window_display(saver_window, &why);
        if (!w) refuse("cannot draw into the screen saver's window (" + why + ")");
        screen_saver_mode = true;
        exit_set_signal_code(0);
        return w;
    }
    bool asked = !want.empty();
    // Remembering whether the user asked matters below: a window that was asked for and fails is
    // refused, while a default one may fall back to kitty or sixel pictures.
    if (!asked) want = info.display == DefaultDisplay::window ? "window" : "terminal";
    if (want == "headless") return make_headless_display();
    if (want == "window") {
        std::string why;
        if (auto w = make_window_display(&why)) return w;
        // Without a window, a terminal that shows pictures (asked only when not told).
        if (!asked) {
            const TerminalAnswers& a = terminal_answers();
            if (a.kitty) return make_kitty_display();
            if (a.sixel) return make_sixel_display();
        }
        refuse("cannot open a window (" + why + ")");
    }
    if (want == "terminal" || want == "sixel" || want == "kitty") {
        // Both ends must be a terminal, so redirecting either input or output is enough to be
        // refused here.
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            refuse("the " + want +
                   " display needs a terminal on standard input and output "
                   "(PC_DISPLAY=headless runs without one)");
        if (want == "sixel") return make_sixel_display();
        if (want == "kitty") return make_kitty_display();
        return make_terminal_display();
    }
    refuse("PC_DISPLAY must be terminal, sixel, kitty, window or headless, not \"" + want + "\"");
}

} // namespace

void write_usage(FILE* to, const CommandLine& line) {
    std::fprintf(to, "usage: %s%s%s\n", line.name, *line.synopsis ? " " : "", line.synopsis);
}

namespace {

bool own_option(const CommandLine& line, std::string_view arg) {
    // The list ends with a null pointer, and a null list means no options of its own, which is
    // what start passes.
    for (const char* const* o = line.options; o && *o; ++o)
        if (arg == *o) return true;
    return false;
}

// Maps the COM ports from the host settings COM1..COM4 (line.h). Returns false with one line
// naming the port and the reason for a setting that cannot be used.
bool map_com_ports(std::string* error) {
    // Ports are attached as the loop goes, so when COM3 fails, COM1 and COM2 already have theirs;
    // start then refuses and the process ends.
    for (int port = 1; port <= 4; ++port) {
        std::string name = "COM" + std::to_string(port);
        std::string value = setting(name.c_str());
        std::unique_ptr<LineBackend> line;
        if (value.empty()) {
            // COM1 is the built-in modem when there is one; other unset ports have no UART.
            if (port == 1 && !(line = make_modem(error))) return false;
        } else if (value != "none") {
            std::string reason;
            // The reason goes into its own string so that the message can be put together as port,
            // value and reason.
            line = make_line_backend(value, &reason, name);
            if (!line) {
                *error = name + "=" + value + ": " + reason;
                return false;
            }
        }
        if (line && !(line = line_with_logs(name, std::move(line), error))) return false;
        // Reached with a null line too, for "none" and for unset COM2 to COM4, which leaves the
        // port without a back end.
        uart_attach(port, std::move(line));
    }
    return true;
}

} // namespace

#ifndef PC_SUITE_VERSION
#define PC_SUITE_VERSION "0"
#endif

const char* suite_version() {
    return PC_SUITE_VERSION;
}

void answer_command_line(int argc, char** argv, const CommandLine& line) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") return;
        // Arguments with a single dash, such as -root, pass through untouched for
        // screen_saver_window. A tool's own options are tested first, so one that lists --help
        // handles it itself.
        if (arg.substr(0, 2) != "--" || own_option(line, arg)) continue;
        if (arg == "--help") {
            write_usage(stdout, line);
            std::fputs(line.summary, stdout);
            std::printf("  --help     show this text and end\n"
                        "  --version  show the version and end\n");
            if (line.host_settings)
                std::printf(
                    "Host settings come from the environment (PC_DISPLAY, COM1, LPT1, ...);\n"
                    "see the manual pages %s(1) and pcsuite(7).\n",
                    line.name);
            else
                std::printf("See the manual page %s(1).\n", line.name);
            std::fflush(stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("%s (pcsuite) %s\n", line.name, suite_version());
            std::fflush(stdout);
            std::exit(0);
        }
        // A program reads no command line beyond these (the savers their switch): anything
        // else is left alone, as on the PC. A tool refuses what it does not know.
        if (line.host_settings) continue;
        std::fprintf(stderr, "%s: unknown option %s\n", line.name, visible_text(argv[i]).c_str());
        write_usage(stderr, line);
        std::exit(2);
    }
}

bool in_screen_saver_window() {
    return screen_saver_mode;
}

// Returns false and leaves *text alone when PC_MESSAGE is unset; a variable set to nothing returns
// true with an empty text.
bool host_message(size_t max_length, std::string* text) {
    const char* given = std::getenv("PC_MESSAGE");
    if (!given) return false;
    text->clear();
    // The limit counts characters written, not bytes read: "é" is C3 A9 in UTF-8, so C3 becomes
    // one '?' and A9 is dropped.
    for (const char* p = given; *p && text->size() < max_length; ++p) {
        auto b = static_cast<unsigned char>(*p);
        if (b >= 0x80 && b < 0xC0) continue; // the rest of a UTF-8 sequence
        *text += b >= 0x20 && b < 0x7F ? char(b) : '?';
    }
    return true;
}

void start(int argc, char** argv, const ProgramInfo& info) {
    // Comes first because the usage text and refuse both print program_name().
    if (info.name) set_program_name(info.name);
    answer_command_line(argc, argv, {program_name(), info.synopsis, info.summary, nullptr, true});
    // The parts below start-up reach the modem and the title through these.
    line_set_modem_factory(make_modem);
    uart_set_observer({host_title_line_format, host_title_line_carrier});

    // Chosen before the session log opens, because the log takes its time origin from now_us() at
    // that moment.
    std::string clock = setting("PC_CLOCK");
    if (clock == "virtual")
        clock_select_virtual(true);
    else if (clock.empty() || clock == "real")
        clock_select_virtual(false);
    else
        refuse("PC_CLOCK must be real or virtual, not \"" + clock + "\"");

    std::string keys = setting("PC_KEYS");
    if (!keys.empty()) {
        std::string text, why;
        uint64_t size = 0;
        // A successful read can still report a size above the limit of 16 << 20 = 16777216 bytes,
        // so that case fills why itself; the test below then covers both kinds of failure.
        if (host_file_read(keys, key_script_limit, &text, &why, &size) && size > key_script_limit)
            why = "more than " + std::to_string(key_script_limit) + " bytes";
        if (!why.empty()) refuse("cannot read the key script " + keys + " (PC_KEYS): " + why);
        std::string error;
        if (!keyscript_load(text, &error)) refuse("key script " + keys + ", " + error);
    }

    std::string screen = setting("PC_SCREEN"), why;
    int kept = -1;
    if (!screen.empty() && !host_file_check_append(screen, &kept, &why))
        refuse("cannot write snapshots to " + screen + " (PC_SCREEN): " + why);
    // Called with an empty path as well, which means no snapshots are written.
    keyscript_set_screen_file(screen.c_str(), kept);
    keyscript_set_text_pictures(on_off_setting("PC_SCREEN_PNG"));
    std::string speaker = setting("PC_SPEAKER_LOG");
    if (!speaker.empty() && !host_file_check_append(speaker, &kept, &why))
        refuse("cannot write the speaker log " + speaker + " (PC_SPEAKER_LOG): " + why);
    if (!speaker.empty()) console_set_speaker_log(speaker, kept);

    std::string adapter_error;
    bgi::Adapter adapter{};
    if (!bgi::adapter_from_environment(&adapter, &adapter_error)) refuse(adapter_error);

    // Before the COM ports: an exec: line tells its command the terminal type.
    ansi_load(on_off_setting("PC_ANSI"));

    LineMap map;
    std::string map_error;
    if (!line_map_parse(setting("PC_MAP"), &map, &map_error)) refuse("PC_MAP: " + map_error);
    line_map_set(map);
    std::string session_log = setting("PC_SESSION_LOG");
    std::string session_error;
    if (!session_log.empty() && !session_log_open(session_log, &session_error))
        refuse(session_error);
    std::string printer_error;
    if (info.printer && !printer_check(&printer_error)) refuse(printer_error);

    // Made before the ports but only started at the end, so a bad COM setting is reported before
    // display().start() has run.
    std::unique_ptr<DisplayBackend> backend = choose_display(argc, argv, info);

    std::string error;
    if (!map_com_ports(&error)) refuse(error);

    exit_install_signal_handlers();
    // Ownership passes to the display layer here; display() is used only after this.
    display_set_backend(std::move(backend));
    display().start();
    display_refresh(true);
}

} // namespace pc
