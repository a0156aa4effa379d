// Event loop of the single program thread: host file descriptors and timers.
//
// Nothing here runs on another thread. Callbacks run only inside run_events(), which is
// called from the platform's idle points (idle.h), waits (clock.h) and blocking reads.
// Device models (UART pacing, modem timers, display refresh) use timers; host back ends
// (terminal input, line back ends, listening sockets) watch their descriptors.
#pragma once
#include <cstdint>
#include <functional>

namespace pc {

using timer_id = uint64_t;

// Runs fn once when the active clock reaches when_us (clock.h now_us). Returns an id for
// timer_cancel. A timer set in the past fires at the next run_events().
timer_id timer_at(uint64_t when_us, std::function<void()> fn);
void timer_cancel(timer_id id);

enum fd_events : unsigned { fd_readable = 1, fd_writable = 2 };
// Calls fn(ready_events) whenever fd is ready for one of the given events. A second call
// for the same fd replaces the first. unwatch_fd before closing the descriptor.
void watch_fd(int fd, unsigned events, std::function<void(unsigned ready)> fn);
void unwatch_fd(int fd);

// Serves ready descriptors and due timers. Waits at most max_wait_us for something to happen:
// on the real clock the host sleeps in poll() until a descriptor is ready, a timer is due or
// the time is up; on the virtual clock descriptors are polled without waiting and virtual time
// moves forward to the next timer or by max_wait_us, whichever is first. 0 never waits.
// Returns true when at least one callback ran.
bool run_events(uint64_t max_wait_us);

// Microseconds until the next timer is due (UINT64_MAX when there is none).
uint64_t next_timer_in_us();

} // namespace pc
