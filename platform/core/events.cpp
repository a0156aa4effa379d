// The event loop: timers ordered by due time, watched descriptors in one epoll set (registered
// when watched, not at every pass), and a wake-up pipe that signal handlers use to end a sleep.
#include "platform/core/events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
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
        // One clock read a pass: a timer falling due while these callbacks run waits for the next.
        const uint64_t now = now_us();
        for (;;) {
            Timer* t = top();
            if (!t || t->due_us_ > now) break;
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

// A watched descriptor. The epoll registration carries the fd and the serial of the watch it
// was made for, so that an event for a descriptor that was unwatched (and its number reused by a
// new watch) in the same pass is not taken for the new one.
struct Watch {
    unsigned events;
    std::function<void(unsigned)> fn;
    uint32_t serial;
    // epoll refuses descriptors that are always ready (regular files): poll() reports them
    // ready for what they are watched for, and so do we, at every pass.
    bool always_ready = false;
};

std::map<int, Watch> watches;
uint32_t next_watch_serial = 1;
size_t always_ready_watches = 0;
int wake_read_fd = -1, wake_write_fd = -1;
int epoll_fd = -1;
bool virtual_step_ended_now = false;

constexpr uint64_t wake_key = UINT64_MAX;

uint64_t watch_key(int fd, uint32_t serial) {
    return uint64_t(serial) << 32 | uint32_t(fd);
}

uint32_t epoll_mask(unsigned events) {
    uint32_t mask = 0;
    if (events & fd_readable) mask |= EPOLLIN;
    if (events & fd_writable) mask |= EPOLLOUT;
    if (events & fd_peer_closed) mask |= EPOLLRDHUP;
    return mask;
}

void ensure_wake_pipe() {
    if (wake_read_fd >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_fd = fds[0];
    wake_write_fd = fds[1];
}

// Enters (or updates) fd's registration; a descriptor epoll cannot watch is served as always
// ready, one that is not open is dropped (as poll() would report it invalid).
void register_watch(int fd, Watch& w, bool added) {
    epoll_event ev{};
    ev.events = epoll_mask(w.events);
    ev.data.u64 = watch_key(fd, w.serial);
    int op = added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int r = epoll_ctl(epoll_fd, op, fd, &ev);
    if (r != 0 && (errno == EEXIST || errno == ENOENT)) {
        // A descriptor closed without unwatch_fd left the set (or its number came back).
        r = epoll_ctl(epoll_fd, errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    }
    bool always = r != 0 && errno == EPERM;
    if (always != w.always_ready) {
        w.always_ready = always;
        if (always)
            ++always_ready_watches;
        else
            --always_ready_watches;
    }
}

void ensure_epoll();

// Makes a new interest set holding every watch: the way out when a registration outlived its
// descriptor number (closed without unwatch_fd while a duplicate keeps the file open).
void rebuild_epoll() {
    if (epoll_fd >= 0) close(epoll_fd);
    epoll_fd = -1;
    ensure_epoll();
    for (auto& [fd, w] : watches)
        register_watch(fd, w, true);
}

void ensure_epoll() {
    if (epoll_fd >= 0) return;
    // The kernel may end a timed sleep up to 50 us late by default, to gather wake-ups; the
    // sleeps here end at character times and deadlines, so they ask for 1 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    ensure_wake_pipe();
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return;
    if (wake_read_fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = wake_key;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_read_fd, &ev);
    }
}

// Fires every timer due by now, in order of due time. Timers armed by these callbacks wait for
// the next call, so a timer that arms itself again for "now" cannot hold the loop. Returns true
// when one fired.
bool fire_due_timers() {
    return queue().fire_due();
}

// Waits at most wait_us (UINT64_MAX: no limit) for a registered descriptor to be ready.
int wait_ready(epoll_event* events, int max, uint64_t wait_us) {
    static bool have_pwait2 = true;
    timespec limit{time_t(wait_us / 1'000'000), long(wait_us % 1'000'000) * 1000};
    const timespec* timeout = wait_us == UINT64_MAX ? nullptr : &limit;
    if (wait_us == 0) return epoll_wait(epoll_fd, events, max, 0);
    if (have_pwait2) {
        int n = epoll_pwait2(epoll_fd, events, max, timeout, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        have_pwait2 = false;
    }
    // A kernel without epoll_pwait2: sleep in ppoll on the interest set itself, to the
    // microsecond, then collect.
    pollfd p{epoll_fd, POLLIN, 0};
    if (ppoll(&p, 1, timeout, nullptr) <= 0) return 0;
    return epoll_wait(epoll_fd, events, max, 0);
}

// Waits at most wait_us (UINT64_MAX: until one is ready) for a watched descriptor and runs the
// callbacks of the ready ones.
bool poll_descriptors(uint64_t wait_us) {
    ensure_epoll();
    if (epoll_fd < 0) return false;
    if (always_ready_watches > 0) wait_us = 0;
    constexpr int batch = 32;
    epoll_event events[batch];
    int n = wait_ready(events, batch, wait_us);
    bool ran = false;
    if (always_ready_watches > 0) {
        // Copied: callbacks may change the watches.
        std::vector<std::pair<int, uint32_t>> ready;
        for (auto& [fd, w] : watches)
            if (w.always_ready) ready.push_back({fd, w.serial});
        for (auto [fd, serial] : ready) {
            auto it = watches.find(fd);
            if (it == watches.end() || it->second.serial != serial) continue;
            auto fn = it->second.fn;
            fn(it->second.events | fd_readable);
            ran = true;
        }
    }
    for (int i = 0; i < n; ++i) {
        uint64_t key = events[i].data.u64;
        if (key == wake_key) {
            char drain[64];
            while (read(wake_read_fd, drain, sizeof drain) > 0) {
            }
            continue;
        }
        int fd = int(uint32_t(key));
        auto it = watches.find(fd);
        if (it == watches.end() || watch_key(fd, it->second.serial) != key) {
            // A registration no watch owns: unwatched in this pass, or left behind by a
            // descriptor closed without unwatch_fd while a duplicate keeps its file open (then
            // the number cannot name it any more). Drop it by number, or else start a new set
            // of the current watches, so it cannot keep waking the loop.
            if (it != watches.end() || epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr) != 0)
                rebuild_epoll();
            continue;
        }
        uint32_t got = events[i].events;
        unsigned ready = 0;
        if (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) ready |= fd_readable;
        if (got & EPOLLOUT) ready |= fd_writable;
        if (got & EPOLLRDHUP) ready |= fd_peer_closed;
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
    ensure_epoll();
    auto [it, added] = watches.try_emplace(fd);
    Watch& w = it->second;
    w.fn = std::move(fn);
    // An existing entry is registered again even with the same events: its descriptor may have
    // been closed without unwatch_fd and the number reused, which left the epoll set.
    if (added) w.serial = next_watch_serial++;
    w.events = events;
    if (epoll_fd >= 0) register_watch(fd, w, added);
}

void unwatch_fd(int fd) {
    auto it = watches.find(fd);
    if (it == watches.end()) return;
    if (it->second.always_ready) --always_ready_watches;
    if (epoll_fd >= 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    watches.erase(it);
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
    for (auto it = watches.begin(); it != watches.end();)
        unwatch_fd((it++)->first);
}

} // namespace pc
