// FdStream (fd_stream.h): eager reading into a buffer (from the event loop, or from a reader
// thread), buffered non-blocking writing through the event loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/serial/fd_stream.h"

namespace pc {
namespace {

uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000 + uint64_t(t.tv_nsec);
}

} // namespace

// The reader thread waits on the descriptor and a stop pipe; it appends what it reads to
// `arrived` under the lock and writes one byte to the notify pipe, which the event loop watches.
// While the input is at its cap it waits on the room pipe instead of the descriptor, and the
// program thread writes to that pipe once the UART has taken half of it. With an announce
// delay, input is told through a timer set to the delay after it arrived instead of the pipe.
struct FdStream::Reader {
    int fd;
    int notify[2] = {-1, -1};
    int stop[2] = {-1, -1};
    int room[2] = {-1, -1};
    int timer = -1; // a timerfd; -1 when there is none (input is then told at once)
    std::mutex lock;
    std::vector<uint8_t> arrived; // guarded by lock
    uint64_t arrived_ns = 0;      // guarded by lock: when the first of `arrived` came (monotonic)
    bool ended = false;           // guarded by lock
    int error = 0;                // guarded by lock: what ended the descriptor
    std::atomic<bool> notified{false};
    std::atomic<uint64_t> announce_delay_ns{0};
    // Bytes held by the stream in all (arrived and not yet taken by the UART): the thread
    // stops reading while it reaches the cap.
    std::atomic<size_t> held{0};
    std::atomic<bool> waiting_for_room{false};
    size_t cap;
    std::thread thread;

    Reader(int descriptor, size_t input_cap) : fd(descriptor), cap(input_cap) {}

    bool open_pipes() {
        timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        return pipe2(notify, O_CLOEXEC | O_NONBLOCK) == 0 &&
               pipe2(stop, O_CLOEXEC | O_NONBLOCK) == 0 && pipe2(room, O_CLOEXEC | O_NONBLOCK) == 0;
    }

    void close_pipes() {
        for (int* p : {notify, stop, room})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) close(p[i]);
        if (timer >= 0) close(timer);
    }

    // Tells the program thread of new input that arrived at since_ns (monotonic; 0: of an end,
    // told at once), unless it has been told already and not yet taken it.
    void wake_program(uint64_t since_ns) {
        if (notified.exchange(true)) return;
        uint64_t delay = announce_delay_ns.load();
        if (since_ns != 0 && delay != 0 && timer >= 0) {
            uint64_t due = since_ns + delay;
            itimerspec at{};
            at.it_value.tv_sec = time_t(due / 1'000'000'000);
            at.it_value.tv_nsec = long(due % 1'000'000'000);
            if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0) return;
        }
        char b = 1;
        ssize_t ignored = ::write(notify[1], &b, 1);
        (void)ignored;
    }

    void run() {
        // Signals are the program thread's business.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            bool full = held.load() >= cap;
            if (full) {
                // Said before the second look, so that the program thread either sees it or
                // has already made room that the second look sees.
                waiting_for_room = true;
                full = held.load() >= cap;
                if (!full) waiting_for_room = false;
            }
            pollfd p[3] = {{stop[0], POLLIN, 0},
                           {fd, short(full ? 0 : POLLIN), 0},
                           {room[0], short(full ? POLLIN : 0), 0}};
            int n = ::poll(p, 3, -1);
            if (n < 0 && errno != EINTR) return;
            if (p[0].revents) return;
            if (p[2].revents) {
                char drain[64];
                while (::read(room[0], drain, sizeof drain) > 0) {
                }
            }
            if (full || !(p[1].revents)) continue;
            int got;
            uint64_t since;
            {
                std::lock_guard<std::mutex> g(lock);
                got = read_locked();
                since = arrived_ns;
            }
            if (got != 0) wake_program(got < 0 ? 0 : since);
            if (got < 0) return;
        }
    }

    // Reads what the (non-blocking) descriptor holds into `arrived`. Returns 1 when bytes came,
    // 0 when there were none, -1 at end of file or error (ended is then set). Called with lock.
    int read_locked() {
        int result = 0;
        for (;;) {
            uint8_t chunk[16384];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                if (arrived.empty()) arrived_ns = monotonic_ns();
                arrived.insert(arrived.end(), chunk, chunk + got);
                held += size_t(got);
                result = 1;
                if (size_t(got) < sizeof chunk || held.load() >= cap) return result;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return result;
            error = got < 0 ? errno : 0;
            ended = true;
            return -1;
        }
    }
};

FdStream::FdStream(size_t input_cap) : input_cap_(input_cap) {}
FdStream::~FdStream() {
    stop();
}

void FdStream::start(int fd, std::function<void()> on_input, std::function<void()> on_end,
                     bool reader_thread) {
    stop();
    fd_ = fd;
    watched_ = 0;
    error_ = 0;
    paused_ = false;
    is_socket_ = true;
    peer_closed_ = false;
    on_input_ = std::move(on_input);
    on_end_ = std::move(on_end);
    if (reader_thread) {
        auto r = std::make_unique<Reader>(fd, input_cap_);
        if (r->open_pipes()) {
            reader_ = std::move(r);
            watch_fd(reader_->notify[0], fd_readable, [this](unsigned) { take_from_reader(); });
            if (reader_->timer >= 0)
                watch_fd(reader_->timer, fd_readable, [this](unsigned) { take_from_reader(); });
            reader_->announce_delay_ns = clock_is_virtual() ? 0 : announce_delay_ns_;
            reader_->thread = std::thread([raw = reader_.get()] { raw->run(); });
        } else {
            r->close_pipes(); // no pipes: read from the event loop instead
        }
    }
    rewatch();
}

void FdStream::stop() {
    if (reader_) {
        char b = 1;
        ssize_t ignored = ::write(reader_->stop[1], &b, 1);
        (void)ignored;
    }
    release();
}

// Joins the reader (which has stopped or is stopping), keeps whatever it read before it stopped
// as input, and lets go of the descriptor and the output not yet written.
void FdStream::release() {
    if (reader_) {
        if (reader_->thread.joinable()) reader_->thread.join();
        unwatch_fd(reader_->notify[0]);
        if (reader_->timer >= 0) unwatch_fd(reader_->timer);
        {
            std::lock_guard<std::mutex> g(reader_->lock);
            input_.insert(input_.end(), reader_->arrived.begin(), reader_->arrived.end());
        }
        reader_->close_pipes();
        reader_.reset();
    }
    if (fd_ >= 0) unwatch_fd(fd_);
    fd_ = -1;
    watched_ = 0;
    output_.clear();
    output_start_ = 0;
}

void FdStream::rewatch() {
    if (fd_ < 0) return;
    unsigned events = 0;
    if (!paused_ && !reader_) events |= fd_readable;
    if (output_size() > 0) events |= fd_writable;
    if (on_peer_closed_ && !peer_closed_ && !reader_) events |= fd_peer_closed;
    if (events == watched_) return;
    watched_ = events;
    if (events == 0) {
        unwatch_fd(fd_);
        return;
    }
    watch_fd(fd_, events, [this](unsigned ready) { served(ready); });
}

void FdStream::served(unsigned ready) {
    if ((ready & fd_peer_closed) && !peer_closed_) {
        peer_closed_ = true; // said once: the state stays, and would keep waking the loop
        rewatch();
        on_peer_closed_();
        if (fd_ < 0) return;
    }
    if (ready & fd_writable) write_some();
    if (fd_ >= 0 && !reader_ && paused_ && (ready & fd_readable)) {
        // Not read while paused, so the descriptor failed (a connection reset) or hung up:
        // what the kernel held is lost with it; the stream ends now, not once the input is read.
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
        error_ = err;
        end();
        if (on_end_) on_end_();
        return;
    }
    if (fd_ >= 0 && !reader_ && (ready & fd_readable)) read_some();
}

void FdStream::take_from_reader() {
    char drain[64];
    while (::read(reader_->notify[0], drain, sizeof drain) > 0) {
    }
    if (reader_->timer >= 0) {
        uint64_t expirations;
        ssize_t ignored = ::read(reader_->timer, &expirations, sizeof expirations);
        (void)ignored;
    }
    reader_->notified = false;
    bool ended;
    size_t before = input_size();
    {
        std::lock_guard<std::mutex> g(reader_->lock);
        if (before == 0 && !reader_->arrived.empty()) head_arrived_ns_ = reader_->arrived_ns;
        input_.insert(input_.end(), reader_->arrived.begin(), reader_->arrived.end());
        reader_->arrived.clear();
        ended = reader_->ended;
        if (ended) error_ = reader_->error;
    }
    if (ended) end();
    if (input_size() > before && on_input_) on_input_();
    if (ended && on_end_) on_end_();
}

void FdStream::end() {
    release();
}

void FdStream::read_some() {
    if (input_start_ > 0 && input_start_ * 2 >= input_.size()) {
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(input_start_));
        input_start_ = 0;
    }
    size_t before = input_size();
    bool ended = false;
    while (input_size() < input_cap_) {
        uint8_t chunk[16384];
        size_t want = std::min(sizeof chunk, input_cap_ - input_size());
        ssize_t n = ::read(fd_, chunk, want);
        if (n > 0) {
            input_.insert(input_.end(), chunk, chunk + n);
            if (static_cast<size_t>(n) < want) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // End of file, or an error such as EIO from a pty nobody holds open.
        error_ = n < 0 ? errno : 0;
        ended = true;
        break;
    }
    bool was_paused = paused_;
    paused_ = input_size() >= input_cap_;
    if (ended) {
        end();
    } else if (paused_ != was_paused) {
        rewatch();
    }
    if (input_size() > before && on_input_) on_input_();
    if (ended && on_end_) on_end_();
}

void FdStream::drain_now() {
    if (reader_) {
        {
            // The thread reads under the lock, so nothing is between the kernel and `arrived`.
            std::lock_guard<std::mutex> g(reader_->lock);
            if (!reader_->ended) reader_->read_locked();
        }
        take_from_reader();
    } else if (fd_ >= 0) {
        read_some();
    }
}

// Writes like write(2), but a socket whose peer has gone reports EPIPE instead of raising
// SIGPIPE, whatever the process does with that signal.
ssize_t write_quietly(int fd, const uint8_t* data, size_t size, bool* is_socket) {
    if (*is_socket) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != ENOTSOCK) return n;
        *is_socket = false;
    }
    return ::write(fd, data, size);
}

void FdStream::write_some() {
    while (output_size() > 0) {
        ssize_t n = write_quietly(fd_, output_.data() + output_start_, output_size(), &is_socket_);
        if (n > 0) {
            output_start_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // The peer went away; what was queued for it is lost with it.
        output_.clear();
        output_start_ = 0;
        break;
    }
    if (output_size() == 0) {
        output_.clear();
        output_start_ = 0;
    }
    rewatch();
}

size_t FdStream::read(uint8_t* buffer, size_t max) {
    size_t n = std::min(max, input_size());
    for (size_t i = 0; i < n; ++i)
        buffer[i] = input_[input_start_ + i];
    input_start_ += n;
    if (reader_) {
        reader_->held -= n;
        if (reader_->waiting_for_room && reader_->held.load() <= reader_->cap / 2) {
            reader_->waiting_for_room = false;
            char b = 1;
            ssize_t ignored = ::write(reader_->room[1], &b, 1);
            (void)ignored;
        }
    }
    if (input_start_ == input_.size()) {
        input_.clear();
        input_start_ = 0;
        head_arrived_ns_ = 0;
    } else if (input_start_ >= 65536 && input_start_ * 2 >= input_.size()) {
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(input_start_));
        input_start_ = 0;
    }
    if (paused_ && input_size() < input_cap_ / 2) {
        paused_ = false;
        rewatch();
    }
    return n;
}

void FdStream::write(uint8_t byte) {
    write(&byte, 1);
}

void FdStream::write(const uint8_t* data, size_t size) {
    if (fd_ < 0 || output_size() >= output_cap) return;
    size = std::min(size, output_cap - output_size());
    bool was_empty = output_size() == 0;
    output_.insert(output_.end(), data, data + size);
    if (was_empty) write_some(); // try at once; rewatches for writable if it must wait
}

void FdStream::set_announce_delay_ns(uint64_t delay_ns) {
    announce_delay_ns_ = delay_ns;
    if (reader_) reader_->announce_delay_ns = clock_is_virtual() ? 0 : delay_ns;
}

uint64_t FdStream::arrived_ns() const {
    if (head_arrived_ns_ == 0 || clock_is_virtual()) return 0;
    uint64_t age = monotonic_ns() - head_arrived_ns_;
    uint64_t now = now_us() * 1000;
    return age < now ? now - age : 0;
}

} // namespace pc
