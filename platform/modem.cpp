// Placeholder until the built-in modem lands.
#include "platform/modem.h"

namespace pc {
std::unique_ptr<LineBackend> make_modem(std::string* error) {
    if (error) *error = "the built-in modem is not built yet";
    return nullptr;
}
} // namespace pc
