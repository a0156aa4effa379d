// FdStream: eager reading into a buffer, buffered non-blocking writing, through the event loop.
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/events.h"
#include "platform/line_backends.h"

namespace pc {

// Moves bytes between a non-blocking descriptor and two memory buffers, driven by the event loop.
// The loop calls served, which flushes queued output before it reads; the owner takes input with
// read and queues output with write. Bytes are consumed by advancing a start index, so taking some
// from the front shifts nothing. rewatch derives the watched events from paused_ and the pending
// output, and has to run after either changes. With fd_ at -1 the stream is stopped, yet buffered
// input can still be read.
FdStream::~FdStream() { stop(); }

void FdStream::start(int fd, std::function<void()> on_input, std::function<void()> on_end) {
    stop();
    fd_ = fd;
    paused_ = false;
    on_input_ = std::move(on_input);
    on_end_ = std::move(on_end);
    rewatch();
}

void FdStream::stop() {
    if (fd_ >= 0) unwatch_fd(fd_);
    fd_ = -1;
    output_.clear();
    output_start_ = 0;
}

void FdStream::rewatch() {
    if (fd_ < 0) return;
    unsigned events = 0;
    if (!paused_) events |= fd_readable;
    if (output_size() > 0) events |= fd_writable;
    // Paused with nothing to send leaves no event to wait for. fd_ stays set, and read installs
    // the watch again once there is room.
    if (events == 0) {
        unwatch_fd(fd_);
        return;
    }
    watch_fd(fd_, events, [this](unsigned ready) { served(ready); });
}

void FdStream::served(unsigned ready) {
    if (ready & fd_writable) write_some();
    if (fd_ >= 0 && (ready & fd_readable)) read_some();
}

void FdStream::read_some() {
    // Compacts only when at least half of the vector is consumed, so it never moves more bytes
    // than were read out: with 100 held and 60 consumed it moves 40.
    if (input_start_ > 0 && input_start_ * 2 >= input_.size()) {
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(input_start_));
        input_start_ = 0;
    }
    size_t before = input_size();
    bool ended = false;
    while (input_size() < input_cap) {
        uint8_t chunk[16384];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            input_.insert(input_.end(), chunk, chunk + n);
            if (static_cast<size_t>(n) < sizeof chunk) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        ended = true;  // end of file, or an error such as EIO from a pty nobody holds open
        break;
    }
    bool was_paused = paused_;
    paused_ = input_size() >= input_cap;
    if (ended) {
        unwatch_fd(fd_);
        fd_ = -1;
        output_.clear();
        output_start_ = 0;
    } else if (paused_ != was_paused) {
        rewatch();
    }
    // Input is announced before the end, so that the owner can take the final bytes first.
    if (input_size() > before && on_input_) on_input_();
    if (ended && on_end_) on_end_();
}

void FdStream::drain_now() {
    if (fd_ >= 0) read_some();
}

void FdStream::write_some() {
    while (output_size() > 0) {
        ssize_t n = ::write(fd_, output_.data() + output_start_, output_size());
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
    for (size_t i = 0; i < n; ++i) buffer[i] = input_[input_start_ + i];
    input_start_ += n;
    if (input_start_ == input_.size()) {
        input_.clear();
        input_start_ = 0;
    }
    // Resuming only below half the cap keeps a full buffer from switching the watch on and off at
    // every small read.
    if (paused_ && input_size() < input_cap / 2) {
        paused_ = false;
        rewatch();
    }
    return n;
}

void FdStream::write(uint8_t byte) {
    if (fd_ < 0 || output_size() >= output_cap) return;
    bool was_empty = output_size() == 0;
    output_.push_back(byte);
    if (was_empty) write_some();  // try at once; rewatches for writable if it must wait
}

} // namespace pc
