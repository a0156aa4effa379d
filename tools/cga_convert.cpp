// PNG pictures <-> CGA screen images.
#include "tools/cga_convert.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_file.h"
#include "platform/video_render.h"

namespace cgatools {
namespace {

// Converts both ways between RGB pictures and CGA screen images, and moves image files to and from
// disk. picture_to_image resamples into float working colours, then visits the pixels row by row,
// chooses one of four palette colours and packs its 2-bit number into the image; dithering passes
// the error of a choice on to pixels not yet visited. image_to_picture hands the same palette id
// and register value to the platform's renderer, so both directions use one description of the
// palette. The file functions return false with the reason in *error, and image_read and
// image_write add the size rules of a screen image.
std::array<pc::Rgb, 4> palette_colours(const PaletteChoice& p) {
    std::array<pc::Rgb, 4> c{};
    for (uint8_t v = 0; v < 4; ++v)
        c[v] = pc::cga_palette_colour(p.palette_id, p.register_value(), v);
    return c;
}

// Floats, because error diffusion adds fractions and negative amounts, and a channel may leave
// 0..255 until its pixel's turn comes.
struct Colour {
    float r, g, b;
};

// Compares squared distances, which order the colours as the real distances would without a square
// root. The strict comparison gives a tie to the lower value, so a background equal to another
// palette colour is stored as 0.
uint8_t nearest(const std::array<pc::Rgb, 4>& colours, Colour c) {
    uint8_t best = 0;
    float best_d = 0;
    for (uint8_t v = 0; v < 4; ++v) {
        float dr = c.r - colours[v].r, dg = c.g - colours[v].g, db = c.b - colours[v].b;
        float d = dr * dr + dg * dg + db * db;
        if (v == 0 || d < best_d) {
            best = v;
            best_d = d;
        }
    }
    return best;
}

// Replaces one pixel's two bits and keeps the other three pixels of the byte: with shift 4, value
// 1 turns 0xFF into 0xDF. x and y must lie on the screen and image must already have its full
// size, as nothing is checked here.
void set_pixel(std::vector<uint8_t>& image, int x, int y, uint8_t value) {
    uint8_t& b = image[pc::cga_pixel_offset(x, y)];
    int shift = pc::cga_pixel_shift(x);
    b = uint8_t((b & ~(3 << shift)) | (value & 3) << shift);
}

} // namespace

bool picture_to_image(const pc::Picture& pic, const ConvertOptions& options,
                      std::vector<uint8_t>* image, std::string* error) {
    const int w = pc::cga_width_px, h = pc::cga_height_px;
    // The pixel count must match the dimensions, because the sampling below indexes pixels from
    // them without further checks.
    if (pic.width_px <= 0 || pic.height_px <= 0 ||
        pic.pixels.size() != size_t(pic.width_px) * size_t(pic.height_px)) {
        *error = "the picture is empty";
        return false;
    }
    if ((pic.width_px != w || pic.height_px != h) && !options.resize) {
        *error = "the picture is " + std::to_string(pic.width_px) + " x " +
                 std::to_string(pic.height_px) + ", not 320 x 200 (--resize scales it)";
        return false;
    }
    // Working colours, resampled to 320 x 200 by nearest pixel.
    std::vector<Colour> work(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Rounds down, so sy stays below height_px: for a picture 400 high, row 199 samples row
        // 398. At 200 high each row maps to itself. The 64-bit product keeps tall pictures from
        // overflowing.
        int sy = int(int64_t(y) * pic.height_px / h);
        for (int x = 0; x < w; ++x) {
            int sx = int(int64_t(x) * pic.width_px / w);
            const pc::Rgb& s = pic.pixels[size_t(sy) * size_t(pic.width_px) + size_t(sx)];
            work[size_t(y) * w + size_t(x)] = {float(s.r), float(s.g), float(s.b)};
        }
    }
    auto colours = palette_colours(options.palette);
    // Zeroes the whole buffer first, which also leaves the undisplayed bytes after each bank at 0.
    image->assign(pc::cga_image_bytes, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Colour c = work[size_t(y) * w + size_t(x)];
            // Clamped before both the choice and the error, so that diffused error cannot build up
            // without limit in areas the palette cannot match.
            c = {std::clamp(c.r, 0.f, 255.f), std::clamp(c.g, 0.f, 255.f),
                 std::clamp(c.b, 0.f, 255.f)};
            uint8_t v = nearest(colours, c);
            set_pixel(*image, x, y, v);
            if (!options.dither) continue;
            // What the chosen colour failed to show. If red 100 became 0, then 43.75 goes right,
            // 18.75 below left, 31.25 below and 6.25 below right, 100 in all. An exact match
            // spreads nothing.
            Colour e{c.r - colours[v].r, c.g - colours[v].g, c.b - colours[v].b};
            auto spread = [&](int dx, int dy, float share) {
                int nx = x + dx, ny = y + dy;
                // Shares that fall off the sides or the bottom are dropped. ny needs no lower
                // check because dy is 0 or 1.
                if (nx < 0 || nx >= w || ny >= h) return;
                Colour& n = work[size_t(ny) * w + size_t(nx)];
                n.r += e.r * share;
                n.g += e.g * share;
                n.b += e.b * share;
            };
            spread(1, 0, 7.f / 16);
            spread(-1, 1, 3.f / 16);
            spread(0, 1, 5.f / 16);
            spread(1, 1, 1.f / 16);
        }
    }
    return true;
}

// The renderer gets a bare pointer, so a full-length copy is made first: a short image is padded
// with zeros, which show as pixel value 0, and a long one is cut.
pc::Picture image_to_picture(const std::vector<uint8_t>& image, const PaletteChoice& palette) {
    std::vector<uint8_t> full(image);
    full.resize(pc::cga_image_bytes, 0);
    return pc::render_cga_image(full.data(), palette.palette_id, palette.register_value());
}

bool file_read(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
               std::string* error) {
    std::string data, why;
    if (!pc::host_file_read(path, limit, &data, &why)) {
        *error = "cannot open " + path + ": " + why;
        return false;
    }
    bytes->assign(data.begin(), data.end());
    return true;
}

bool file_write(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string tmp, why;
    // The temporary file sits beside the target so that the later rename stays within one file
    // system.
    int fd = pc::host_file_create_beside(path, &tmp, &why);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + why;
        return false;
    }
    int err = 0;
    // write may accept only part of the data, so the loop continues from done. An interrupted call
    // is retried, and a return of 0 counts as an I/O error, since otherwise the loop might never
    // end.
    for (size_t done = 0; err == 0 && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        if (n > 0) done += size_t(n);
    }
    // The close runs even after a failed write, but the first error is the one kept. Some write
    // errors appear only at close, so it has to come before the rename.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        std::remove(tmp.c_str());
        *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    }
    return true;
}

bool image_read(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    // A longer file is cut; one from a FIFO is read up to this much.
    constexpr size_t most_read = 1u << 20;
    if (!file_read(path, most_read, image, error)) return false;
    // Tested before the resize below, which would otherwise fill a short file up with zeros and
    // accept it.
    if (image->size() < pc::cga_image_bytes) {
        *error = path + " holds " + std::to_string(image->size()) +
                 " bytes; a CGA screen image has 16384";
        return false;
    }
    image->resize(pc::cga_image_bytes);
    return true;
}

bool image_write(const std::string& path, const std::vector<uint8_t>& image, std::string* error) {
    if (image.size() != pc::cga_image_bytes) {
        *error = "a CGA screen image has 16384 bytes";
        return false;
    }
    return file_write(path, image, error);
}

// The return value tells the caller how far to advance: 2 for an option with a number, 1 for
// --high. A rejected number leaves *palette as it was, and a repeated option overrides the earlier
// one.
int parse_palette_option(int argc, char** argv, int i, PaletteChoice* palette, std::string* error) {
    std::string a = argv[i];
    auto number = [&](int lo, int hi, uint8_t* out) {
        if (i + 1 >= argc) {
            *error = a + " needs a number";
            return -1;
        }
        char* end = nullptr;
        long v = std::strtol(argv[i + 1], &end, 10);
        // *end catches trailing text such as "3x". An empty argument would parse as 0 with nothing
        // left over, so it is tested separately. Numbers too large for long come back as its limit
        // and fail the range test.
        if (!*argv[i + 1] || *end || v < lo || v > hi) {
            *error = a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi);
            return -1;
        }
        *out = uint8_t(v);
        return 2;
    };
    if (a == "--palette") return number(0, 1, &palette->palette_id);
    if (a == "--background") return number(0, 15, &palette->background);
    if (a == "--high") {
        palette->high_intensity = true;
        return 1;
    }
    return 0;
}

} // namespace cgatools
