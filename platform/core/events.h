// Event loop of the single program thread: host file descriptors and timers.
//
// Nothing here runs on another thread. Callbacks run only inside run_events(), which is
// called from the platform's idle points (idle.h), waits (clock.h) and blocking reads.
// Device models (UART pacing, modem timers, display refresh) use timers; host back ends
// (terminal input, line back ends, listening sockets) watch their descriptors.
//
// Re-entrant calls: a callback that must not run inside the caller's current call (a device
// telling its owner about a change while the owner is calling into it, an object ending
// itself) runs at the next pass of the loop instead, through a Timer armed "soon" or defer().
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pc {

struct TimerQueue;

// A timer owned by the object it serves: armed, re-armed and cancelled at will, and cancelled
// when destroyed, so no callback can outlive its owner. The callback is kept between arms, so
// re-arming with arm_at(when) allocates nothing (a UART keeps one per direction). A Timer may
// be re-armed, cancelled or destroyed from inside its own callback.
class Timer {
  public:
    Timer() = default;
    explicit Timer(std::function<void()> fn) { set_callback(std::move(fn)); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void set_callback(std::function<void()> fn);
    // Runs the callback once when the active clock (clock.h now_us) reaches when_us; replaces
    // an earlier arm. A time in the past fires at the next pass of the loop.
    void arm_at(uint64_t when_us);
    void arm_at(uint64_t when_us, std::function<void()> fn) {
        set_callback(std::move(fn));
        arm_at(when_us);
    }
    // Runs the callback at the next pass of the loop; an arm for the next pass already pending
    // is kept as it is (several requests before then run the callback once).
    void arm_soon();
    void arm_soon(std::function<void()> fn) {
        set_callback(std::move(fn));
        arm_soon();
    }
    void cancel();
    bool pending() const { return slot_ != not_armed; }

  private:
    friend struct TimerQueue;
    static constexpr size_t not_armed = SIZE_MAX;

    // Shared with a callback that is running, so that it survives its Timer being destroyed
    // or given a new callback meanwhile.
    std::shared_ptr<std::function<void()>> fn_;
    uint64_t due_us_ = 0;
    uint64_t order_ = 0; // arm order: equal due times fire in the order they were armed
    size_t slot_ = not_armed;
};

// Runs fn once at the next pass of the event loop, after the current callback (and the call
// that asked for it) has returned.
void defer(std::function<void()> fn);

// One-shot timers owned by the loop (for callers with nothing to own a Timer).
using timer_id = uint64_t;
// Runs fn once when the active clock reaches when_us. Returns an id for timer_cancel. A timer
// set in the past fires at the next run_events().
timer_id timer_at(uint64_t when_us, std::function<void()> fn);
void timer_cancel(timer_id id);

// fd_peer_closed: a socket's far end has closed its side (what it sent before may still wait
// to be read).
enum fd_events : unsigned { fd_readable = 1, fd_writable = 2, fd_peer_closed = 4 };
// Calls fn(ready_events) whenever fd is ready for one of the given events. A second call
// for the same fd replaces the first (also from inside fd's own callback). unwatch_fd before
// closing the descriptor.
void watch_fd(int fd, unsigned events, std::function<void(unsigned ready)> fn);
void unwatch_fd(int fd);

// Serves ready descriptors and due timers. Waits at most max_wait_us for something to happen
// (UINT64_MAX: no limit): on the real clock the host sleeps in poll() until a descriptor is
// ready, a timer is due or the time is up; on the virtual clock descriptors are polled without
// waiting and virtual time moves forward to the next timer or by max_wait_us, whichever is
// first (with neither, the host sleeps until a descriptor is ready and virtual time stays).
// 0 never waits. Returns true when at least one callback ran.
bool run_events(uint64_t max_wait_us);

// Microseconds until the next timer is due (UINT64_MAX when there is none).
uint64_t next_timer_in_us();

} // namespace pc
