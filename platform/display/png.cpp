// PNG files through libpng: 8-bit RGB out, any PNG in (expanded to 8-bit RGB, alpha dropped)
// of up to 4096 x 4096 pixels.
#include "platform/png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <png.h>

#include "platform/host_file.h"

namespace pc {
namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors through longjmp; the message is kept here for the caller.
void on_png_error(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

constexpr int max_side_px = 16384;
// Pictures of more pixels than this are refused before anything is decoded, so a small file
// that claims a huge picture cannot take gigabytes (the RGB pixels are kept twice while read).
constexpr uint64_t max_pixels = uint64_t(4096) * 4096;

// The libpng calls of one write or read, kept apart from C++ objects with destructors: libpng
// reports errors by longjmp back into these functions.
struct PngJob {
    FILE* file = nullptr;
    png_uint_32 width_px = 0, height_px = 0;
    std::vector<png_bytep> rows;
    std::vector<png_byte> data; // read: the RGB8 pixels
    std::string message;
};

bool encode(PngJob* job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job->message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        job->message = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job->file);
    png_set_IHDR(png, info, job->width_px, job->height_px, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, job->rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool decode(PngJob* job) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        job->message = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, job->file);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, max_side_px, max_side_px);
    png_read_info(png, info);
    job->width_px = png_get_image_width(png, info);
    job->height_px = png_get_image_height(png, info);
    if (uint64_t(job->width_px) * job->height_px > max_pixels) {
        job->message = "the picture is " + std::to_string(job->width_px) + " x " +
                       std::to_string(job->height_px) + " pixels; at most " +
                       std::to_string(max_pixels) + " pixels (4096 x 4096) are read";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Transparency is dropped: an alpha channel, and the one that expanding a palette or grey
    // picture with a transparency chunk (tRNS) makes.
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(job->width_px) * 3)
        png_error(png, "unexpected pixel layout");
    bool room = true;
    try {
        job->data.resize(size_t(job->width_px) * 3 * size_t(job->height_px));
        job->rows.resize(job->height_px);
    } catch (const std::bad_alloc&) {
        room = false;
    }
    if (!room) {
        job->message = "not enough memory";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < job->height_px; ++y)
        job->rows[y] = &job->data[size_t(y) * size_t(job->width_px) * 3];
    png_read_image(png, job->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool png_write(const std::string& path, const Picture& pic, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    if (pic.width_px <= 0 || pic.height_px <= 0 ||
        pic.pixels.size() != size_t(pic.width_px) * size_t(pic.height_px)) {
        *error = "empty or inconsistent picture";
        return false;
    }
    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp, why;
    int fd = host_file_create_beside(path, &tmp, &why);
    FilePtr f(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    if (!f) {
        if (fd >= 0) {
            why = std::strerror(errno);
            ::close(fd);
            std::remove(tmp.c_str());
        }
        *error = "cannot write " + path + ": " + why;
        return false;
    }
    // Rows are Rgb records of three bytes each, which is exactly libpng's RGB8 layout.
    static_assert(sizeof(Rgb) == 3);
    PngJob job;
    job.file = f.get();
    job.width_px = png_uint_32(pic.width_px);
    job.height_px = png_uint_32(pic.height_px);
    job.rows.resize(size_t(pic.height_px));
    for (int y = 0; y < pic.height_px; ++y)
        job.rows[size_t(y)] = const_cast<png_bytep>(
            reinterpret_cast<const png_byte*>(&pic.pixels[size_t(y) * size_t(pic.width_px)]));
    bool ok = encode(&job);
    if (!ok) {
        f.reset();
        std::remove(tmp.c_str());
        *error = "cannot write " + path + ": " + job.message;
        return false;
    }
    ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    ok = (std::fclose(f.release()) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool png_read(const std::string& path, Picture* pic, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + " is a folder, not a PNG file";
        return false;
    }
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    png_byte sig[8];
    if (std::fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        *error = path + " is not a PNG file";
        return false;
    }
    PngJob job;
    job.file = f.get();
    if (!decode(&job)) {
        *error = "cannot read " + path + ": " + job.message;
        return false;
    }
    pic->width_px = int(job.width_px);
    pic->height_px = int(job.height_px);
    try {
        pic->pixels.resize(size_t(job.width_px) * size_t(job.height_px));
    } catch (const std::bad_alloc&) {
        *error = "cannot read " + path + ": not enough memory";
        return false;
    }
    std::memcpy(pic->pixels.data(), job.data.data(), job.data.size());
    return true;
}

} // namespace pc
