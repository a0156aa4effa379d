// pic2png: shows a CGA screen image (an OPEN.PIC file) as a 320 x 200 PNG picture.
//   pic2png [--palette 0|1] [--high] [--background N] IN.PIC OUT.png
#include <cstdio>
#include <string>

#include "platform/png.h"
#include "platform/start.h"
#include "tools/cga_convert.h"
#include "tools/converter_args.h"

// Runs one chain: read the arguments, load the screen image, turn it into palette colours and
// write the PNG. A failed read or write prints its error text and returns 1.
int main(int argc, char** argv) {
    static const char* const own_options[] = {"--palette", "--high", "--background", nullptr};
    const pc::CommandLine line{
        "pic2png", "[--palette 0|1] [--high] [--background 0..15] IN.PIC OUT.png",
        "Draws the first 16384 bytes of the CGA screen image IN.PIC as a 320 x 200\n"
        "PNG picture in the colours of a CGA palette (default palette 1 at normal\n"
        "intensity on black, as openpic shows it).\n",
        own_options};
    pc::answer_command_line(argc, argv, line);
    cgatools::PaletteChoice palette;
    std::string in, out, error;
    int status = cgatools::read_converter_args(argc, argv, line, &palette, nullptr, &in, &out);
    // A negative status means carry on; zero or above is already the exit code.
    if (status >= 0) return status;
    std::vector<uint8_t> image;
    // The || stops at the first failure, so no PNG is written after a failed read.
    if (!cgatools::image_read(in, &image, &error) ||
        !pc::png_write(out, cgatools::image_to_picture(image, palette), &error)) {
        std::fprintf(stderr, "pic2png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
