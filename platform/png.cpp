// Placeholder until PNG support lands.
#include "platform/png.h"

namespace pc {
bool png_write(const std::string&, const Picture&, std::string* error) {
    if (error) *error = "PNG output is not built yet";
    return false;
}
bool png_read(const std::string&, Picture*, std::string* error) {
    if (error) *error = "PNG input is not built yet";
    return false;
}
} // namespace pc
