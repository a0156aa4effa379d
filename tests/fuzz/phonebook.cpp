// Phone books: every line is an entry, skipped with a reason, or a comment.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/modem/modem_phonebook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    pc::PhoneBook book;
    book.load_text(text, [](int line, const std::string& message) {
        if (line < 1 || message.empty()) std::abort();
    });
    for (const pc::PhoneEntry& e : book.entries()) {
        if (e.port == 0 || e.host.empty() || e.digits.empty()) std::abort();
        if (!book.find(e.digits)) std::abort();
    }
    std::string error;
    pc::parse_phone_line(text, &error);
    return 0;
}
