// The command line the converters pic2png and png2pic share:
//   NAME [palette options] [the tool's own flags] [-h|--help] IN OUT
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "tools/cga_convert.h"

namespace cgatools {

// Reads argv into *palette, *in and *out. own_flag is offered each argument that is not a
// palette option and says whether it was one of the tool's own flags; usage writes the usage
// text and returns 2. Returns -1 when the conversion can go ahead, otherwise the exit status to
// end with (the complaint already written).
inline int read_converter_args(int argc, char** argv, const char* name, PaletteChoice* palette,
                               const std::function<bool(const std::string&)>& own_flag,
                               int (*usage)(), std::string* in, std::string* out) {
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
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "%s: unknown option %s\n", name, a.c_str());
            return usage();
        } else if (in->empty()) {
            *in = a;
        } else if (out->empty()) {
            *out = a;
        } else {
            return usage();
        }
    }
    if (in->empty() || out->empty()) return usage();
    return -1;
}

} // namespace cgatools
