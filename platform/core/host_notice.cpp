// Notices for standard error, held while the terminal back end owns the host terminal, and the
// queue of notices drawn over the bottom row of the screen.
#include "platform/core/host_notice.h"

#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/host_text.h"

namespace pc {
namespace {

bool holding = false;
bool exit_hook_set = false;
std::string held;

// Drawn notices: the front one is on screen until shown_until_us.
constexpr size_t most_waiting = 16; // beyond these, the oldest waiting are dropped from screen
bool overlay_on = false;
std::deque<std::string> waiting;
const std::string none;

// The timers live as long as the process (never destroyed, so no exit order can matter).
Timer& end_timer() {
    static Timer* t = new Timer;
    return *t;
}
Timer& present_timer() {
    static Timer* t = new Timer([] { present_refresh(true); });
    return *t;
}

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

// The screen shows something else: present at the next event pass (never from inside the code
// that gave the notice, which may be in the middle of a device's work).
void present_soon() {
    present_timer().arm_soon();
}

void show_front() {
    if (waiting.empty() || !overlay_on) return;
    end_timer().arm_at(now_us() + notice_shown_ms * 1000, [] {
        if (!waiting.empty()) waiting.pop_front();
        show_front();
        present_soon();
    });
    present_soon();
}

} // namespace

void host_notice(std::string_view text) {
    // What a notice quotes (a file's line, a setting, a command) may hold anything.
    std::string line = visible_text(text);
    if (waiting.size() >= most_waiting) waiting.erase(waiting.begin() + 1);
    waiting.push_back(line);
    if (overlay_on && waiting.size() == 1) show_front();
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

void host_notice_overlay(bool on) {
    if (on == overlay_on) return;
    overlay_on = on;
    if (on) {
        show_front();
        return;
    }
    end_timer().cancel();
    present_timer().cancel();
}

const std::string& host_notice_showing() {
    return overlay_on && !waiting.empty() ? waiting.front() : none;
}

} // namespace pc
