// Conversions between PNG pictures and CGA screen images (the 16384-byte contents of CGA video
// memory in 320 x 200 four-colour mode, as OPEN.PIC holds them).
//
// A picture becomes an image by choosing, for every pixel, the nearest of the four colours the
// chosen palette shows (plain RGB distance), optionally with Floyd-Steinberg error diffusion so
// that other colours come out as patterns of the four. An image becomes a picture in the
// colours the monitor shows. A picture that uses only the palette's colours survives the round
// trip exactly. The 192 bytes after each bank are never displayed; conversions write zeros
// there.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video.h"

namespace cgatools {

struct PaletteChoice {
    uint8_t palette_id = 1; // 0: green, red, brown; 1: cyan, magenta, light grey
    bool high_intensity = false;
    uint8_t background = 0; // colour of pixel value 0: text colour 0..15
    // The background register value as the BIOS takes it (bit 4 = high intensity).
    uint8_t register_value() const {
        return uint8_t((background & 15) | (high_intensity ? 0x10 : 0));
    }
};

struct ConvertOptions {
    PaletteChoice palette;
    bool dither = false; // Floyd-Steinberg error diffusion instead of plain nearest colour
    bool resize = false; // scale any picture to 320 x 200 (nearest pixel) instead of refusing
};

// Picture (320 x 200, or any size with resize) -> 16384-byte image. False with *error when the
// picture has another size and resize is off.
bool picture_to_image(const pc::Picture& pic, const ConvertOptions& options,
                      std::vector<uint8_t>* image, std::string* error);

// 16384-byte image -> 320 x 200 picture in the palette's colours.
pc::Picture image_to_picture(const std::vector<uint8_t>& image, const PaletteChoice& palette);

// The files the tools read and write. file_read takes at most limit bytes of path with the
// platform's host file rules (host_file.h): a missing file, a folder, a FIFO that nobody writes
// to are refused at once with the reason. file_write writes a new file beside path and renames
// it over path once all of it is written, so a failed write (a full disk) leaves what was there
// and no part file; an existing file of any other name is never touched. Both are false with
// "cannot open PATH: reason" / "cannot write PATH: reason" in *error.
bool file_read(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
               std::string* error);
bool file_write(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Reads a CGA image file: its first 16384 bytes (a shorter file is an error, longer ones are cut).
bool image_read(const std::string& path, std::vector<uint8_t>* image, std::string* error);
// Writes exactly 16384 bytes (beside the target, then renamed over it).
bool image_write(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

// Parses the shared palette options of the tools: "--palette N", "--high", "--background N".
// Returns the number of arguments used at argv[i] (0 when argv[i] is not a palette option,
// -1 with *error on a bad value).
int parse_palette_option(int argc, char** argv, int i, PaletteChoice* palette, std::string* error);

} // namespace cgatools
