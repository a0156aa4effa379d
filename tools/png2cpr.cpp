// png2cpr: compresses a 320 x 200 PNG in the four colours of a CGA palette into a walkshow
// screen file (.cpr).
//   png2cpr [--palette 0|1] [--high] [--background N] IN.png OUT.cpr
#include <cstdio>
#include <string>

#include "platform/png.h"
#include "platform/start.h"
#include "tools/cga_convert.h"
#include "tools/converter_args.h"
#include "tools/cpr_encode.h"

// Compresses a PNG only if its colours survive the trip through the CGA format unchanged. The
// picture is converted to a screen image, turned back into a picture with the same palette and
// compared pixel by pixel with the original. Compression and writing come last, so a refused
// picture never reaches the output file.
int main(int argc, char** argv) {
    static const char* const own_options[] = {"--palette", "--high", "--background", nullptr};
    const pc::CommandLine line{
        "png2cpr", "[--palette 0|1] [--high] [--background 0..15] IN.png OUT.cpr",
        "Compresses a 320 x 200 PNG picture in the four colours of a CGA palette (default\n"
        "palette 0 at normal intensity on black) into a walkshow screen file.\n",
        own_options};
    pc::answer_command_line(argc, argv, line);
    cgatools::ConvertOptions options;
    // Set before the arguments are read, so it acts as the default and a --palette option can
    // still replace it.
    options.palette.palette_id = 0;
    std::string in, out, error;
    int status =
        cgatools::read_converter_args(argc, argv, line, &options.palette, nullptr, &in, &out);
    if (status >= 0) return status;
    pc::Picture pic;
    std::vector<uint8_t> image;
    if (!pc::png_read(in, &pic, &error) ||
        !cgatools::picture_to_image(pic, options, &image, &error)) {
        std::fprintf(stderr, "png2cpr: %s\n", error.c_str());
        return 1;
    }
    // Only the palette's own colours come back exactly: refuse anything else.
    pc::Picture back = cgatools::image_to_picture(image, options.palette);
    for (int y = 0; y < pic.height_px; ++y)
        for (int x = 0; x < pic.width_px; ++x) {
            // Rows lie one after another, so in a picture 320 wide pixel (5, 2) is at 2 * 320 + 5
            // = 645.
            const pc::Rgb& a = pic.pixels[size_t(y) * size_t(pic.width_px) + size_t(x)];
            const pc::Rgb& b = back.pixels[size_t(y) * size_t(back.width_px) + size_t(x)];
            // One differing channel is enough: the conversion has then moved the pixel to another
            // colour, and the first such pixel ends the run.
            if (a.r != b.r || a.g != b.g || a.b != b.b) {
                std::fprintf(stderr,
                             "png2cpr: %s: pixel (%d, %d) is #%02X%02X%02X, not one of the four "
                             "colours of palette %d\n",
                             in.c_str(), x, y, a.r, a.g, a.b, options.palette.palette_id);
                return 1;
            }
        }
    if (!cgatools::file_write(out, cgatools::cpr_encode(image), &error)) {
        std::fprintf(stderr, "png2cpr: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
