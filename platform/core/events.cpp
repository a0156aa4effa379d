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

// The armed timers: a binary heap on (due time, arm order) of the Timers themselves, each
// knowing its slot, so arming and cancelling allocate nothing. While due timers are being
// fired, those armed during that pass are set aside until it ends.
struct TimerQueue {
    static constexpr size_t aside_slot = SIZE_MAX - 1;

    std::vector<Timer*> heap;
    std::vector<Timer*> aside;
    uint64_t next_order = 1;
    std::map<timer_id, Timer> loose; // timer_at's one-shots
    timer_id next_id = 1;

    static bool earlier(const Timer* a, const Timer* b) {
        return a->due_us_ < b->due_us_ || (a->due_us_ == b->due_us_ && a->order_ < b->order_);
    }
    void place(size_t i, Timer* t) {
        heap[i] = t;
        t->slot_ = i;
    }
    void sift_up(size_t i) {
        Timer* t = heap[i];
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!earlier(t, heap[parent])) break;
            place(i, heap[parent]);
            i = parent;
        }
        place(i, t);
    }
    void sift_down(size_t i) {
        Timer* t = heap[i];
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= heap.size()) break;
            if (child + 1 < heap.size() && earlier(heap[child + 1], heap[child])) ++child;
            if (!earlier(heap[child], t)) break;
            place(i, heap[child]);
            i = child;
        }
        place(i, t);
    }
    void push(Timer* t) {
        heap.push_back(t);
        sift_up(heap.size() - 1);
    }
    void remove(Timer* t) {
        if (t->slot_ == aside_slot) {
            std::erase(aside, t);
        } else {
            size_t i = t->slot_;
            Timer* last = heap.back();
            heap.pop_back();
            if (last != t) {
                place(i, last);
                sift_up(i);
                sift_down(last->slot_);
            }
        }
        t->slot_ = Timer::not_armed;
    }
    Timer* top() const { return heap.empty() ? nullptr : heap.front(); }

    bool fire_due() {
        bool fired = false;
        const uint64_t armed_before_this_call = next_order;
        for (;;) {
            Timer* t = top();
            if (!t || t->due_us_ > now_us()) break;
            remove(t);
            if (t->order_ >= armed_before_this_call) {
                aside.push_back(t);
                t->slot_ = aside_slot;
                continue;
            }
            // The callback is held here: its Timer may be destroyed or re-armed while it runs.
            std::shared_ptr<std::function<void()>> fn = t->fn_;
            fired = true;
            if (fn && *fn) (*fn)();
        }
        while (!aside.empty()) {
            Timer* t = aside.back();
            aside.pop_back();
            push(t);
        }
        return fired;
    }

    uint64_t earliest_due() const {
        uint64_t due = UINT64_MAX;
        if (const Timer* t = top()) due = t->due_us_;
        for (const Timer* t : aside)
            due = std::min(due, t->due_us_);
        return due;
    }

    void clear() {
        for (Timer* t : heap)
            t->slot_ = Timer::not_armed;
        for (Timer* t : aside)
            t->slot_ = Timer::not_armed;
        heap.clear();
        aside.clear();
        loose.clear();
    }
};

namespace {

// Never destroyed: objects with timers may be destroyed during static destruction.
TimerQueue& queue() {
    static TimerQueue* q = new TimerQueue;
    return *q;
}

struct Watch {
    unsigned events;
    std::function<void(unsigned)> fn;
    uint64_t serial; // tells a replaced watch from the one that was polled
};

std::map<int, Watch> watches;
uint64_t next_watch_serial = 1;
int wake_read_fd = -1, wake_write_fd = -1;
bool virtual_step_ended_now = false;

void ensure_wake_pipe() {
    if (wake_read_fd >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_fd = fds[0];
    wake_write_fd = fds[1];
}

// Fires every timer due by now, in order of due time. Timers armed by these callbacks wait for
// the next call, so a timer that arms itself again for "now" cannot hold the loop. Returns true
// when one fired.
bool fire_due_timers() {
    return queue().fire_due();
}

// Polls the watched descriptors, waiting at most wait_us (UINT64_MAX: until one is ready); runs
// the callbacks of ready ones.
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
    int n = ppoll(fds.data(), fds.size(), wait_us == UINT64_MAX ? nullptr : &limit, nullptr);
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

Timer::~Timer() {
    cancel();
}

void Timer::set_callback(std::function<void()> fn) {
    if (fn_ && fn_.use_count() == 1)
        *fn_ = std::move(fn);
    else
        fn_ = std::make_shared<std::function<void()>>(std::move(fn));
}

void Timer::arm_at(uint64_t when_us) {
    TimerQueue& q = queue();
    if (pending()) q.remove(this);
    due_us_ = when_us;
    order_ = q.next_order++;
    q.push(this);
}

void Timer::arm_soon() {
    if (pending() && due_us_ == 0) return;
    arm_at(0);
}

void Timer::cancel() {
    if (pending()) queue().remove(this);
}

void defer(std::function<void()> fn) {
    timer_at(0, std::move(fn));
}

timer_id timer_at(uint64_t when_us, std::function<void()> fn) {
    TimerQueue& q = queue();
    timer_id id = q.next_id++;
    Timer& timer = q.loose.try_emplace(id).first->second;
    timer.arm_at(when_us, [id, fn = std::move(fn)] {
        queue().loose.erase(id); // the callback is held by the loop while it runs
        fn();
    });
    return id;
}

void timer_cancel(timer_id id) {
    queue().loose.erase(id);
}

void watch_fd(int fd, unsigned events, std::function<void(unsigned ready)> fn) {
    watches[fd] = Watch{events, std::move(fn), next_watch_serial++};
}

void unwatch_fd(int fd) {
    watches.erase(fd);
}

uint64_t next_timer_in_us() {
    uint64_t due = queue().earliest_due();
    if (due == UINT64_MAX) return due;
    uint64_t now = now_us();
    return due > now ? due - now : 0;
}

bool run_events(uint64_t max_wait_us) {
    bool ran = fire_due_timers();
    if (clock_is_virtual()) {
        ran |= poll_descriptors(0);
        ran |= fire_due_timers();
        if (!ran && max_wait_us > 0) {
            uint64_t step = std::min(max_wait_us, next_timer_in_us());
            if (step == UINT64_MAX) {
                // Nothing is due at any time: only the host can bring something (a key, a line
                // byte, a signal), so wait for it without moving virtual time.
                ran |= poll_descriptors(UINT64_MAX);
            } else {
                clock_advance_virtual_to(now_us() + step);
                virtual_step_ended_now = true;
                ran |= fire_due_timers();
                virtual_step_ended_now = false;
            }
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

bool events_virtual_step_ended_now() {
    return virtual_step_ended_now;
}

void events_reset() {
    queue().clear();
    watches.clear();
}

} // namespace pc
