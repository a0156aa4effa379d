// The host line back ends behind make_line_backend (line.h), and the descriptor plumbing they
// share. Used by the line_*.cpp files only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/line.h"

namespace pc {

// Each returns null with a one-line reason in *error when the setting cannot be used; port
// ("COM1") names the line in the notices the back end gives.
// path[,direct]: a serial device.
std::unique_ptr<LineBackend> make_device_line(std::string_view setting, std::string* error);
// HOST:PORT (the text after "tcp:").
std::unique_ptr<LineBackend> make_tcp_line(std::string_view address, std::string* error,
                                           std::string_view port);
// PATH of the symbolic link to create, or empty (the text after "pty:").
std::unique_ptr<LineBackend> make_pty_line(std::string_view link_path, std::string* error,
                                           std::string_view port);
// The shell command (the text after "exec:").
std::unique_ptr<LineBackend> make_exec_line(std::string_view command, std::string* error,
                                            std::string_view port);

// The base of the back ends that are a plain byte stream (tcp, pty, exec): the line format and
// the modem control outputs mean nothing to them; DSR and DCD are on while carrier() is true.
class PlainLineBackend : public LineBackend {
  public:
    void set_format(const LineFormat&) override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_break(bool) override {}
    ModemLines modem_lines() override {
        ModemLines lines;
        lines.dsr = lines.dcd = carrier();
        return lines;
    }

  protected:
    virtual bool carrier() const = 0;
};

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
    static constexpr size_t input_cap = 1u << 20;
    static constexpr size_t output_cap = 1u << 20;

    FdStream();
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;
    ~FdStream();

    // Starts serving fd (non-blocking; the stream does not own it). on_input runs after new
    // input arrived; on_end after end of file or an error on the descriptor (the stream has
    // then stopped watching it, after taking everything it could read).
    void start(int fd, std::function<void()> on_input, std::function<void()> on_end,
               bool reader_thread = false);
    // Stops watching the descriptor; buffered input stays readable, buffered output is dropped.
    void stop();
    bool active() const { return fd_ >= 0; }

    size_t read(uint8_t* buffer, size_t max);
    // Queues one byte; dropped when the stream is not active or the output buffer is full.
    void write(uint8_t byte);
    size_t input_size() const { return input_.size() - input_start_; }
    size_t output_size() const { return output_.size() - output_start_; }

    // Takes what the descriptor holds now, without waiting (before a close, for example).
    void drain_now();

  private:
    struct Reader; // the reader thread and what it hands over

    void served(unsigned ready);
    void rewatch();
    void read_some();
    void write_some();
    void take_from_reader();
    void end();
    void release();

    int fd_ = -1;
    bool paused_ = false;
    bool is_socket_ = true; // until a send() says otherwise
    std::vector<uint8_t> input_, output_;
    size_t input_start_ = 0, output_start_ = 0;
    std::function<void()> on_input_, on_end_;
    std::unique_ptr<Reader> reader_;
};

} // namespace pc
