// picture_match TOLERANCE SNAPSHOT.png PICTURE.png...: the first PICTURE that is SNAPSHOT with
// every pixel a block of k x k (k whole), each colour channel within TOLERANCE; prints its
// position (from 1) and k, or exits 1 when none is.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/png.h"

namespace {

bool close(const pc::Rgb& a, const pc::Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool scaled_copy(const pc::Picture& small, const pc::Picture& big, int tolerance, int* k) {
    if (small.width_px <= 0 || big.width_px % small.width_px != 0) return false;
    *k = big.width_px / small.width_px;
    if (big.height_px != small.height_px * *k) return false;
    for (int y = 0; y < big.height_px; ++y)
        for (int x = 0; x < big.width_px; ++x)
            if (!close(big.pixels[size_t(y) * size_t(big.width_px) + size_t(x)],
                       small.pixels[size_t(y / *k) * size_t(small.width_px) + size_t(x / *k)],
                       tolerance))
                return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: picture_match TOLERANCE SNAPSHOT.png PICTURE.png...\n");
        return 2;
    }
    int tolerance = std::atoi(argv[1]);
    pc::Picture snapshot;
    std::string error;
    if (!pc::png_read(argv[2], &snapshot, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        pc::Picture picture;
        int k = 0;
        if (pc::png_read(argv[i], &picture, &error) &&
            scaled_copy(snapshot, picture, tolerance, &k)) {
            std::printf("%d %d\n", i - 2, k);
            return 0;
        }
    }
    return 1;
}
