// png2pic: converts a PNG picture into a CGA screen image (an OPEN.PIC file).
//   png2pic [--palette 0|1] [--high] [--background N] [--dither] [--resize] IN.png OUT.PIC
#include <cstdio>
#include <string>

#include "platform/png.h"
#include "platform/start.h"
#include "tools/cga_convert.h"
#include "tools/converter_args.h"

// Converts a PNG into a CGA screen image, with the two conversion switches handled here and the
// palette options left to the shared argument reader. Both fill the same options object, which
// then steers picture_to_image. Reading, converting and writing run in that order and share one
// error text.
int main(int argc, char** argv) {
    static const char* const own_options[] = {"--palette", "--high",   "--background",
                                              "--dither",  "--resize", nullptr};
    const pc::CommandLine line{
        "png2pic",
        "[--palette 0|1] [--high] [--background 0..15] [--dither] [--resize] IN.png OUT.PIC",
        "Turns a 320 x 200 PNG picture into a CGA screen image: each pixel becomes the\n"
        "nearest of the four colours of the CGA palette (default palette 1 at normal\n"
        "intensity on black). --dither spreads the difference over the neighbours\n"
        "(Floyd-Steinberg); --resize scales a picture of another size to 320 x 200.\n",
        own_options};
    pc::answer_command_line(argc, argv, line);
    cgatools::ConvertOptions options;
    std::string in, out, error;
    // Captures options by reference, so a flag met during parsing is already in place when the
    // conversion runs. True means the flag was recognised and taken.
    auto own_flag = [&options](const std::string& a) {
        if (a == "--dither") {
            options.dither = true;
        } else if (a == "--resize") {
            options.resize = true;
        } else {
            return false;
        }
        return true;
    };
    int status =
        cgatools::read_converter_args(argc, argv, line, &options.palette, own_flag, &in, &out);
    if (status >= 0) return status;
    pc::Picture pic;
    std::vector<uint8_t> image;
    // The output is written only after both earlier steps succeed, so a bad input leaves OUT.PIC
    // untouched.
    if (!pc::png_read(in, &pic, &error) ||
        !cgatools::picture_to_image(pic, options, &image, &error) ||
        !cgatools::image_write(out, image, &error)) {
        std::fprintf(stderr, "png2pic: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
