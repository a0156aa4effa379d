// The host line back ends behind make_line_backend (line.h), and the descriptor plumbing they
// share. Used by the line_*.cpp files only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line.h"

namespace pc {

// Each returns null with a one-line reason in *error when the setting cannot be used.
// path[,direct]: a serial device.
std::unique_ptr<LineBackend> make_device_line(std::string_view setting, std::string* error);
// HOST:PORT (the text after "tcp:").
std::unique_ptr<LineBackend> make_tcp_line(std::string_view address, std::string* error);
// PATH of the symbolic link to create, or empty (the text after "pty:").
std::unique_ptr<LineBackend> make_pty_line(std::string_view link_path, std::string* error);
// The shell command (the text after "exec:").
std::unique_ptr<LineBackend> make_exec_line(std::string_view command, std::string* error);

// A non-blocking descriptor read eagerly into an input buffer and written from an output
// buffer, both through the event loop. Input is capped (reading pauses while the buffer is full,
// leaving the rest to the kernel, so a fast peer holds back instead of filling memory); output
// that cannot be written at once waits in the buffer.
class FdStream {
public:
    static constexpr size_t input_cap = 1u << 20;
    static constexpr size_t output_cap = 1u << 20;

    FdStream() = default;
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;
    ~FdStream();

    // Starts serving fd (non-blocking; the stream does not own it). on_input runs after new
    // input arrived; on_end after end of file or an error on the descriptor (the stream has
    // then stopped watching it).
    void start(int fd, std::function<void()> on_input, std::function<void()> on_end);
    // Stops watching the descriptor; buffered input stays readable, buffered output is dropped.
    void stop();
    bool active() const { return fd_ >= 0; }

    size_t read(uint8_t* buffer, size_t max);
    // Queues one byte; dropped when the stream is not active or the output buffer is full.
    void write(uint8_t byte);
    size_t input_size() const { return input_.size() - input_start_; }
    size_t output_size() const { return output_.size() - output_start_; }

    // Reads what the descriptor holds now, without waiting (before a close, for example).
    void drain_now();

private:
    void served(unsigned ready);
    void rewatch();
    void read_some();
    void write_some();

    int fd_ = -1;
    bool paused_ = false;
    std::vector<uint8_t> input_, output_;
    size_t input_start_ = 0, output_start_ = 0;
    std::function<void()> on_input_, on_end_;
};

} // namespace pc
