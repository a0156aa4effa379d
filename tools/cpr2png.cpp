// cpr2png: decodes a walkshow screen file (.cpr) with the program's own decoder and writes the
// picture as a 320 x 200 PNG.
//   cpr2png [--palette 0|1] [--high] [--background N] IN.cpr OUT.png
// An illegal code byte is reported with its offset in the file and the count decoded so far
// (the picture is still written, black where the decoding stopped), and so is data that ends
// before the picture is complete; either ends with exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/start.h"
#include "scene/walkshow.h"
#include "tools/cga_convert.h"
#include "tools/converter_args.h"

int main(int argc, char** argv) {
    static const char* const own_options[] = {"--palette", "--high", "--background", nullptr};
    const pc::CommandLine line{
        "cpr2png", "[--palette 0|1] [--high] [--background 0..15] IN.cpr OUT.png",
        "Decodes a walkshow screen file with walkshow's own decoder into a 320 x 200 PNG\n"
        "picture (default palette 0 at normal intensity on black). An illegal code byte or\n"
        "data that ends early is reported, and the exit status is then 1.\n",
        own_options};
    pc::answer_command_line(argc, argv, line);
    cgatools::PaletteChoice palette;
    palette.palette_id = 0;
    std::string in, out, error;
    int status = cgatools::read_converter_args(argc, argv, line, &palette, nullptr, &in, &out);
    if (status >= 0) return status;
    // Far more than any picture takes; a longer file is cut there.
    constexpr size_t most_read = 1u << 20;
    std::vector<uint8_t> packed;
    if (!cgatools::file_read(in, most_read, &packed, &error)) {
        std::fprintf(stderr, "cpr2png: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> image(walkshow::image_buffer_bytes, 0);
    walkshow::DecodeReport rep = walkshow::cpr_decode(packed.data(), packed.size(), image.data());
    image.resize(16384, 0);
    int result = 0;
    if (rep.illegal) {
        std::fprintf(stderr,
                     "cpr2png: %s: illegal code byte 0x%02X at offset %zu, after count = %d "
                     "(%d of 16000 picture bytes decoded)\n",
                     in.c_str(), rep.illegal_code, rep.illegal_offset, int(rep.total), rep.stored);
        result = 1;
    } else if (rep.ran_out && rep.stored < walkshow::picture_bytes) {
        std::fprintf(stderr,
                     "cpr2png: %s: the data ends after %zu bytes with %d of 16000 picture bytes "
                     "decoded\n",
                     in.c_str(), packed.size(), rep.stored);
        result = 1;
    }
    if (!pc::png_write(out, cgatools::image_to_picture(image, palette), &error)) {
        std::fprintf(stderr, "cpr2png: %s\n", error.c_str());
        return 1;
    }
    return result;
}
