// The command line the CGA converters (pic2png, png2pic, png2cpr, cpr2png) share:
//   NAME [palette options] [the tool's own flags] [-h|--help] IN OUT
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "platform/start.h"
#include "tools/cga_convert.h"

namespace cgatools {

// The usage line and summary of a converter, to standard error; returns 2, the status of a
// command line that cannot be used.
inline int converter_usage(const pc::CommandLine& line) {
    pc::write_usage(stderr, line);
    std::fputs(line.summary, stderr);
    return 2;
}

// Reads argv into *palette, *in and *out. own_flag is offered each argument that is not a
// palette option and says whether it was one of the tool's own flags. line is the tool's
// command line as given to pc::answer_command_line, whose usage a bad command line gets.
// Returns -1 when the conversion can go ahead, otherwise the exit status to end with (the
// complaint already written).
inline int read_converter_args(int argc, char** argv, const pc::CommandLine& line,
                               PaletteChoice* palette,
                               const std::function<bool(const std::string&)>& own_flag,
                               std::string* in, std::string* out) {
    const char* name = line.name;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        int used = parse_palette_option(argc, argv, i, palette, &error);
        if (used < 0) {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            return 2;
        }
        if (used > 0) {
            i += used - 1;
        } else if (own_flag && own_flag(a)) {
            continue;
        } else if (a == "-h" || a == "--help") {
            pc::write_usage(stdout, line);
            std::fputs(line.summary, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "%s: unknown option %s\n", name, a.c_str());
            return converter_usage(line);
        } else if (in->empty()) {
            *in = a;
        } else if (out->empty()) {
            *out = a;
        } else {
            return converter_usage(line);
        }
    }
    if (in->empty() || out->empty()) return converter_usage(line);
    return -1;
}

} // namespace cgatools
