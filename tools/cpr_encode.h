// The encoder of walkshow's compressed screen files (.cpr): a CGA screen image becomes the
// shortest list of records the decoder reads (see scene/walkshow.h for the format).
//
// The 16000 picture bytes are taken column by column (200 lines of byte column 0, then column
// 1, ...) and split into records by dynamic programming over the positions, choosing among short
// literals (1 + n bytes, n up to 31), counted literals (2 + n up to 255 bytes, 3 + n beyond) and
// repeated patterns of 1 to 15 bytes (2 + m bytes up to 255 repeats, 3 + m up to 65535). A
// file whose records are worth exactly 16000 bytes needs no end code, so none is written. The
// 192 bytes after each bank are not part of the picture and are not kept.
#pragma once
#include <cstdint>
#include <vector>

namespace cgatools {

// image: a CGA screen image of at least 16192 bytes (16384 as a .PIC holds it).
std::vector<uint8_t> cpr_encode(const std::vector<uint8_t>& image);

} // namespace cgatools
