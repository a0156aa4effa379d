// PNG input: any file is read as RGB pixels or refused with a reason; nothing throws or aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("fuzz-png", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    pc::Picture pic;
    std::string error;
    if (pc::png_read(path, &pic, &error)) {
        if (pic.width_px <= 0 || pic.height_px <= 0 ||
            pic.pixels.size() != size_t(pic.width_px) * size_t(pic.height_px))
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
