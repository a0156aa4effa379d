// Placeholder until the SDL2 window back end lands.
#include "platform/display.h"

namespace pc {
std::unique_ptr<DisplayBackend> make_window_display(std::string* why) {
    if (why) *why = "the window display is not built yet";
    return nullptr;
}
} // namespace pc
