// Notices for standard error, held while the terminal back end owns the host terminal.
#include "platform/core/host_notice.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace pc {
namespace {

bool holding = false;
bool exit_hook_set = false;
std::string held;

void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void flush_at_exit() {
    holding = false;
    write_all(held);
    held.clear();
}

} // namespace

void host_notice(std::string_view text) {
    std::string line(text);
    line += '\n';
    if (!holding) {
        write_all(line);
        return;
    }
    held += line;
    if (!exit_hook_set) {
        exit_hook_set = true;
        std::atexit(flush_at_exit);
    }
}

void host_notice_hold() {
    holding = true;
}

void host_notice_release() {
    holding = false;
    std::string out;
    out.swap(held);
    write_all(out);
}

} // namespace pc
