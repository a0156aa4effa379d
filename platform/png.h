// PNG files of rendered pictures (snapshots, tools).
#pragma once
#include <string>

#include "platform/video.h"

namespace pc {

// Writes pic as an 8-bit RGB PNG. Returns false with a reason in *error.
bool png_write(const std::string& path, const Picture& pic, std::string* error);
// Reads a PNG into RGB pixels (alpha and transparency dropped). Returns false with a reason in
// *error: not a PNG, a folder, damaged, or more than 4096 x 4096 pixels (refused before
// decoding), or no memory for it; it never throws.
bool png_read(const std::string& path, Picture* pic, std::string* error);

} // namespace pc
