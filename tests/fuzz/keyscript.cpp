// Key scripts (PC_KEYS): any text is either loaded or refused with a line-numbered message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    bool loaded =
        pc::keyscript_load(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!loaded && error.rfind("line ", 0) != 0) std::abort(); // every refusal names its line
    return 0;
}
