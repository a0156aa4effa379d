// FdStream: a non-blocking descriptor (socket, pty, serial device) served through the event
// loop, with an input and an output buffer. Shared by the line back ends and the modem's calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

// A non-blocking descriptor read eagerly into an input buffer and written from an output
// buffer, both through the event loop. Input is capped (reading pauses while the buffer is full,
// leaving the rest to the kernel, so a fast peer holds back instead of filling memory); output
// that cannot be written at once waits in the buffer.
//
// With a reader thread (ptys), a host thread does nothing but wait on the descriptor and copy
// what arrives into the buffer the moment it arrives, whatever the program thread is doing: a
// pty throws away what its master has not read when the far side flushes its output (lrzsz's
// rx at exit, right after its last ACK), so the bytes must leave the kernel at once. Callbacks
// still run only on the program thread, from the event loop.
class FdStream {
  public:
    static constexpr size_t default_input_cap = 1u << 20;
    static constexpr size_t output_cap = 1u << 20;

    // input_cap: input held at most before reading pauses (a little more may arrive at once).
    explicit FdStream(size_t input_cap = default_input_cap);
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;
    ~FdStream();

    // Starts serving fd (non-blocking; the stream does not own it). on_input runs after new
    // input arrived; on_end after end of file or an error on the descriptor (the stream has
    // then stopped watching it, after taking everything it could read; error() tells which).
    void start(int fd, std::function<void()> on_input, std::function<void()> on_end,
               bool reader_thread = false);
    // For a socket: fn runs once when the far end has closed its side, even while reading is
    // paused and its last bytes still wait in the network (on_end follows once they are read).
    // Set before start.
    void on_peer_closed(std::function<void()> fn) { on_peer_closed_ = std::move(fn); }
    // Stops watching the descriptor; buffered input stays readable, buffered output is dropped.
    void stop();
    bool active() const { return fd_ >= 0; }

    size_t read(uint8_t* buffer, size_t max);
    // Queues one byte; dropped when the stream is not active or the output buffer is full.
    void write(uint8_t byte);
    // Queues bytes; what does not fit in the output buffer is dropped.
    void write(const uint8_t* data, size_t size);
    size_t input_size() const { return input_.size() - input_start_; }
    size_t output_size() const { return output_.size() - output_start_; }

    // Takes what the descriptor holds now, without waiting (before a close, for example).
    void drain_now();
    // Writes what output it can now, without waiting.
    void flush_now() {
        if (fd_ >= 0) write_some();
    }
    // The errno that ended the stream (0 for end of file or while it has not ended).
    int error() const { return error_; }

    // With a reader thread, on the real clock: input that arrives after the program thread took
    // the last is told to it delay_ns after it arrived instead of at once (it is read from the
    // descriptor at once all the same). A line sets one character time: the program thread
    // then wakes once for a far end's answer, when its first character is over, not twice.
    void set_announce_delay_ns(uint64_t delay_ns);
    // When the next byte read() gives reached the host, on the scale of now_us() * 1000, if a
    // reader thread took it and the clock is real; else 0.
    uint64_t arrived_ns() const;

  private:
    struct Reader; // the reader thread and what it hands over

    void served(unsigned ready);
    void rewatch();
    void read_some();
    void write_some();
    void take_from_reader();
    void end();
    void release();

    size_t input_cap_;
    int fd_ = -1;
    int error_ = 0;
    bool paused_ = false;
    unsigned watched_ = 0;  // the events fd_ is watched for (0: not watched)
    bool is_socket_ = true; // until a send() says otherwise
    bool peer_closed_ = false;
    std::vector<uint8_t> input_, output_;
    size_t input_start_ = 0, output_start_ = 0;
    uint64_t announce_delay_ns_ = 0;
    uint64_t head_arrived_ns_ = 0; // monotonic time the input's first byte arrived (0: unknown)
    std::function<void()> on_input_, on_end_, on_peer_closed_;
    std::unique_ptr<Reader> reader_;
};

} // namespace pc
