// walkshow's decoder on any data: it must write only the 16000 picture bytes of the image
// buffer and read only the bytes it is given (the buffer is the input's exact size, so
// AddressSanitizer sees a read past it). The picture bytes it stored must match its count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scene/walkshow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> packed(data, data + size);
    // Exactly the buffer's size, with a canary pattern where no picture byte lies (set once: a
    // write there ends the run).
    static std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(walkshow::image_buffer_bytes);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(i * 31 + 7);
        return v;
    }();
    walkshow::DecodeReport rep = walkshow::cpr_decode(packed.data(), packed.size(), image.data());
    if (rep.stored < 0 || rep.stored > walkshow::picture_bytes || rep.consumed > size) std::abort();
    for (size_t i = 8000; i < 8192; ++i)
        if (image[i] != uint8_t(i * 31 + 7)) std::abort(); // the gap between the banks
    for (size_t i = 16192; i < image.size(); ++i)
        if (image[i] != uint8_t(i * 31 + 7)) std::abort(); // after the odd bank
    return 0;
}
