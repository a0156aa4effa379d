// TCP side of the built-in modem: outgoing connections (raw or telnet), accepted calls and the
// listening socket. Non-blocking sockets served by the event loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/ansi.h"
#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/modem/modem_call.h"
#include "platform/modem/modem_telnet.h"
#include "platform/serial/fd_stream.h"
#include "platform/serial/tcp.h"

namespace pc {

namespace {

std::string address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return host;
}

// Bytes from the far end taken from the stream at a time: while the modem holds input, the
// stream keeps at most about this much and the rest stays in the network.
constexpr size_t input_chunk = 4096;
// Past this much output waiting for the far end, the call takes no more of its input until it
// has taken what waits, looking again every output_poll_us: a host that sends negotiation and
// never reads the replies is held back in the network, not in memory (back-pressure).
constexpr size_t output_hold_bytes = 64 * 1024;
constexpr uint64_t output_poll_us = 10'000;

class TcpCall final : public Call {
  public:
    // An accepted connection.
    TcpCall(int fd, std::string peer) : peer_(std::move(peer)) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        start(fd);
    }
    // A call being made: the host is looked up, then its addresses are tried in turn.
    TcpCall(const std::string& host, uint16_t port, std::string peer, bool telnet)
        : peer_(std::move(peer)) {
        if (telnet) start_codec();
        connector_ = tcp_connect(host, port, [this](int fd, int error) {
            connector_.reset();
            if (fd < 0) {
                end(error == ECONNREFUSED ? CallEnd::refused : CallEnd::failed);
                return;
            }
            start(fd);
            if (on_connected) on_connected();
        });
    }
    ~TcpCall() override {
        stream_.stop();
        if (fd_ >= 0) ::close(fd_);
    }

    void send(const uint8_t* data, size_t size) override {
        if (ended() || size == 0) return;
        if (codec_) {
            std::vector<uint8_t> coded = codec_->encode(data, size);
            queue(coded.data(), coded.size());
        } else {
            queue(data, size);
        }
    }
    void send_break() override {
        if (ended() || !codec_) return;
        static constexpr uint8_t brk[] = {telnet::iac, 243}; // IAC BREAK
        queue(brk, sizeof brk);
    }
    void hold_input(bool held) override {
        if (held == held_) return;
        held_ = held;
        // What the stream already holds follows at the next pass, not inside the modem's call.
        if (!held_) take_soon_.arm_soon();
    }
    bool connected() const override { return fd_ >= 0 && !ended(); }
    std::string peer() const override { return peer_; }

  private:
    void start(int fd) {
        fd_ = fd;
        stream_.on_peer_closed([this] {
            if (!ended() && on_far_end_closed) on_far_end_closed();
        });
        stream_.start(
            fd_, [this] { take_input(); }, [this] { stream_ended(); });
        if (codec_) {
            codec_->start();
            std::vector<uint8_t> replies = codec_->take_replies();
            stream_.write(replies.data(), replies.size());
        }
        stream_.write(waiting_.data(), waiting_.size());
        waiting_.clear();
    }

    // Bytes for the far end; they wait while the connection is being made.
    // A far end that has stopped reading while the output buffer filled with the terminal's
    // data ends the call (NO CARRIER) rather than losing bytes.
    void queue(const uint8_t* data, size_t size) {
        if (fd_ >= 0 && stream_.output_size() + size > FdStream::output_cap)
            end(CallEnd::failed);
        else if (fd_ >= 0)
            stream_.write(data, size);
        else
            waiting_.insert(waiting_.end(), data, data + size);
    }

    void take_input() {
        while (!held_ && !ended() && stream_.input_size() > 0) {
            if (!closed_ && stream_.output_size() >= output_hold_bytes) {
                take_soon_.arm_at(now_us() + output_poll_us);
                return;
            }
            uint8_t buffer[input_chunk];
            size_t n = stream_.read(buffer, sizeof buffer);
            if (codec_) {
                std::vector<uint8_t> data = codec_->decode(buffer, n);
                std::vector<uint8_t> replies = codec_->take_replies();
                stream_.write(replies.data(), replies.size());
                if (!data.empty() && on_data) on_data(data.data(), data.size());
            } else if (on_data) {
                on_data(buffer, n);
            }
        }
        if (closed_ && stream_.input_size() == 0) report_close();
    }

    // The far end closed or the connection failed; what it sent before still reaches the PC.
    void stream_ended() {
        closed_ = true;
        take_input();
    }

    void report_close() {
        int error = stream_.error();
        end(error == 0 || error == ECONNRESET ? CallEnd::remote_closed : CallEnd::failed);
    }

    std::string peer_;
    // A telnet call tells the far end the terminal type while the ANSI console driver is on:
    // the suite's own entry first, then "ANSI" for a host that does not know it and asks again
    // (RFC 1091: the list ends when a name is said twice).
    void start_codec() {
        codec_.emplace();
        codec_->terminal_type = [](int asked) {
            if (!ansi_loaded()) return std::string();
            if (asked == 0) {
                std::string own = ansi_terminal_type;
                for (char& c : own)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                return own;
            }
            return std::string("ANSI");
        };
    }

    std::optional<TelnetCodec> codec_;
    std::unique_ptr<TcpConnector> connector_;
    int fd_ = -1;
    FdStream stream_{input_chunk};
    std::vector<uint8_t> waiting_;
    bool held_ = false;
    bool closed_ = false;
    Timer take_soon_{[this] { take_input(); }};
};

} // namespace

std::unique_ptr<Call> call_dial(const PhoneEntry& entry) {
    return std::make_unique<TcpCall>(entry.host, entry.port, host_port_text(entry.host, entry.port),
                                     entry.telnet);
}

std::unique_ptr<Call> call_from_socket(int fd, std::string peer) {
    return std::make_unique<TcpCall>(fd, std::move(peer));
}

std::unique_ptr<CallListener> CallListener::open(const std::string& address, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<CallListener> {
        if (error) *error = why;
        return nullptr;
    };
    std::string reason;
    std::optional<HostPort> where =
        parse_host_port(address, &reason, {.port_alone = true, .port_zero = true});
    if (!where) return fail("PC_MODEM_LISTEN: " + reason);
    std::string host = where->host.empty() ? "127.0.0.1" : where->host;
    std::string port_text = std::to_string(where->port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list) != 0 || !list)
        return fail("PC_MODEM_LISTEN: cannot find the address \"" + host + "\"");
    reason = "PC_MODEM_LISTEN: cannot listen on " + address;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 4) != 0) {
            reason = "PC_MODEM_LISTEN: cannot listen on " + address + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) return fail(reason);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::unique_ptr<CallListener> listener(new CallListener);
    listener->fd_ = fd;
    listener->port_ = bound.ss_family == AF_INET6
                          ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                          : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    CallListener* self = listener.get();
    watch_fd(fd, fd_readable, [self](unsigned) {
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        int caller = accept4(self->fd_, reinterpret_cast<sockaddr*>(&from), &from_length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (caller < 0) return;
        std::string peer = address_text(reinterpret_cast<sockaddr*>(&from));
        if (self->on_caller)
            self->on_caller(caller, std::move(peer));
        else
            ::close(caller);
    });
    return listener;
}

CallListener::~CallListener() {
    if (fd_ >= 0) {
        unwatch_fd(fd_);
        ::close(fd_);
    }
}

} // namespace pc
