// The event loop: timers ordered by due time, watched descriptors, and a wake-up pipe that
// signal handlers use to end a sleeping poll.
#include "platform/core/events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/core/core.h"

namespace pc {
namespace {

struct Timer {
    timer_id id;
    std::function<void()> fn;
};
struct Watch {
    unsigned events;
    std::function<void(unsigned)> fn;
    uint64_t serial; // tells a replaced watch from the one that was polled
};

std::multimap<uint64_t, Timer> timers; // due time -> timer; equal times fire in set order
std::map<timer_id, uint64_t> timer_due;
timer_id next_timer_id = 1;
std::map<int, Watch> watches;
uint64_t next_watch_serial = 1;
int wake_read_fd = -1, wake_write_fd = -1;

void ensure_wake_pipe() {
    if (wake_read_fd >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_fd = fds[0];
    wake_write_fd = fds[1];
}

// Fires every timer due by now, in order of due time. Timers set by these callbacks wait for
// the next call, so a timer that sets itself again for "now" cannot hold the loop. Returns true
// when one fired.
bool fire_due_timers() {
    bool fired = false;
    const timer_id newer_than_this_call = next_timer_id;
    for (;;) {
        uint64_t now = now_us();
        auto it = timers.begin();
        while (it != timers.end() && it->first <= now && it->second.id >= newer_than_this_call)
            ++it;
        if (it == timers.end() || it->first > now) break;
        std::function<void()> fn = std::move(it->second.fn);
        timer_due.erase(it->second.id);
        timers.erase(it);
        fired = true;
        fn();
    }
    return fired;
}

// Polls the watched descriptors, waiting at most wait_us; runs the callbacks of ready ones.
bool poll_descriptors(uint64_t wait_us) {
    ensure_wake_pipe();
    // The outermost call reuses its vectors to spare allocations; a callback that serves
    // events itself gets fresh ones.
    static std::vector<pollfd> kept_fds;
    static std::vector<uint64_t> kept_serials;
    static int depth = 0;
    struct Depth {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } in_poll;
    std::vector<pollfd> own_fds;
    std::vector<uint64_t> own_serials;
    std::vector<pollfd>& fds = depth == 1 ? kept_fds : own_fds;
    std::vector<uint64_t>& serials = depth == 1 ? kept_serials : own_serials;
    fds.clear();
    serials.clear();
    if (wake_read_fd >= 0) {
        fds.push_back({wake_read_fd, POLLIN, 0});
        serials.push_back(0);
    }
    for (auto& [fd, w] : watches) {
        short ev = 0;
        if (w.events & fd_readable) ev |= POLLIN;
        if (w.events & fd_writable) ev |= POLLOUT;
        fds.push_back({fd, ev, 0});
        serials.push_back(w.serial);
    }
    timespec limit{time_t(wait_us / 1'000'000), long(wait_us % 1'000'000) * 1000};
    int n = ppoll(fds.data(), fds.size(), &limit, nullptr);
    if (n <= 0) return false;
    bool ran = false;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == wake_read_fd && serials[i] == 0) {
            char drain[64];
            while (read(wake_read_fd, drain, sizeof drain) > 0) {
            }
            continue;
        }
        auto it = watches.find(fds[i].fd);
        if (it == watches.end() || it->second.serial != serials[i]) continue; // unwatched meanwhile
        if (fds[i].revents & POLLNVAL) {
            // Closed without unwatch_fd: polling it again would never sleep.
            watches.erase(it);
            continue;
        }
        unsigned ready = 0;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready |= fd_readable;
        if (fds[i].revents & POLLOUT) ready |= fd_writable;
        ready &= it->second.events | fd_readable;
        // Copy: the callback may replace or remove its own watch.
        auto fn = it->second.fn;
        fn(ready);
        ran = true;
    }
    return ran;
}

} // namespace

timer_id timer_at(uint64_t when_us, std::function<void()> fn) {
    timer_id id = next_timer_id++;
    timers.emplace(when_us, Timer{id, std::move(fn)});
    timer_due[id] = when_us;
    return id;
}

void timer_cancel(timer_id id) {
    auto d = timer_due.find(id);
    if (d == timer_due.end()) return;
    auto [first, last] = timers.equal_range(d->second);
    for (auto it = first; it != last; ++it) {
        if (it->second.id == id) {
            timers.erase(it);
            break;
        }
    }
    timer_due.erase(d);
}

void watch_fd(int fd, unsigned events, std::function<void(unsigned ready)> fn) {
    watches[fd] = Watch{events, std::move(fn), next_watch_serial++};
}

void unwatch_fd(int fd) {
    watches.erase(fd);
}

uint64_t next_timer_in_us() {
    if (timers.empty()) return UINT64_MAX;
    uint64_t now = now_us();
    uint64_t due = timers.begin()->first;
    return due > now ? due - now : 0;
}

bool run_events(uint64_t max_wait_us) {
    bool ran = fire_due_timers();
    if (clock_is_virtual()) {
        ran |= poll_descriptors(0);
        ran |= fire_due_timers();
        if (!ran && max_wait_us > 0) {
            uint64_t step = std::min(max_wait_us, next_timer_in_us());
            clock_advance_virtual_to(now_us() + step);
            ran |= fire_due_timers();
        }
    } else {
        uint64_t wait = ran ? 0 : std::min(max_wait_us, next_timer_in_us());
        ran |= poll_descriptors(wait);
        ran |= fire_due_timers();
    }
    exit_check_signals();
    return ran;
}

int events_wakeup_fd() {
    ensure_wake_pipe();
    return wake_write_fd;
}

void events_reset() {
    timers.clear();
    timer_due.clear();
    watches.clear();
}

} // namespace pc
