// TCP side of the built-in modem: outgoing connections (raw or telnet), accepted calls and the
// listening socket. Non-blocking sockets served by the event loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/modem/modem_call.h"
#include "platform/modem/modem_telnet.h"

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

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> addresses_of(const addrinfo* list) {
    std::vector<Address> addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// A host-name look-up running in the C library's own helper (getaddrinfo_a), polled from a
// timer, so that a slow name server never stops the program thread.
struct Lookup {
    std::string host, port;
    addrinfo hints{};
    gaicb request{};

    bool start() {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        request.ar_name = host.c_str();
        request.ar_service = port.c_str();
        request.ar_request = &hints;
        gaicb* list[1] = {&request};
        return getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) == 0;
    }
    ~Lookup() {
        if (request.ar_result) freeaddrinfo(request.ar_result);
    }
};

// Look-ups abandoned while still running: kept until the library has finished with them.
std::vector<std::unique_ptr<Lookup>>& abandoned_lookups() {
    static std::vector<std::unique_ptr<Lookup>> list;
    return list;
}

void sweep_abandoned_lookups() {
    auto& list = abandoned_lookups();
    std::erase_if(list, [](const std::unique_ptr<Lookup>& l) {
        return gai_error(&l->request) != EAI_INPROGRESS;
    });
}

void abandon(std::unique_ptr<Lookup> lookup) {
    if (!lookup) return;
    int state = gai_cancel(&lookup->request);
    if (state == EAI_NOTCANCELED || gai_error(&lookup->request) == EAI_INPROGRESS)
        abandoned_lookups().push_back(std::move(lookup));
    sweep_abandoned_lookups();
}

bool is_numeric_host(const std::string& host) {
    in6_addr any;
    return inet_pton(AF_INET, host.c_str(), &any) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

class TcpCall final : public Call {
  public:
    TcpCall(int fd, std::string peer, bool connecting, bool telnet)
        : fd_(fd), peer_(std::move(peer)), connecting_(connecting) {
        if (telnet) codec_.emplace();
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!connecting_) start_protocol();
        update_watch();
    }
    // Looks the host up, then connects to its addresses in turn. Addresses and, on the virtual
    // clock (tests), names are looked up at once; other names without blocking.
    TcpCall(const std::string& host, uint16_t port, std::string peer, bool telnet)
        : peer_(std::move(peer)), connecting_(true) {
        if (telnet) codec_.emplace();
        std::string service = std::to_string(port);
        if (is_numeric_host(host) || clock_is_virtual()) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* list = nullptr;
            if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
                addresses_ = addresses_of(list);
                freeaddrinfo(list);
            }
            last_errno_ = EHOSTUNREACH;
            next_address();
            return;
        }
        lookup_ = std::make_unique<Lookup>();
        lookup_->host = host;
        lookup_->port = service;
        if (!lookup_->start()) {
            lookup_.reset();
            last_errno_ = EHOSTUNREACH;
            next_address();
            return;
        }
        poll_lookup();
    }
    ~TcpCall() override {
        lookup_timer_.cancel();
        abandon(std::move(lookup_));
        close_fd();
    }

    void send(const uint8_t* data, size_t size) override {
        if (ended() || size == 0) return;
        if (codec_) {
            std::vector<uint8_t> coded = codec_->encode(data, size);
            out_.insert(out_.end(), coded.begin(), coded.end());
        } else {
            out_.insert(out_.end(), data, data + size);
        }
        if (!connecting_) flush();
    }
    void send_break() override {
        if (ended() || !codec_) return;
        out_.push_back(telnet::iac);
        out_.push_back(243); // BREAK
        if (!connecting_) flush();
    }
    void hold_input(bool held) override {
        if (held == held_) return;
        held_ = held;
        update_watch();
    }
    bool connected() const override { return !connecting_ && !ended(); }
    std::string peer() const override { return peer_; }

  private:
    void poll_lookup() {
        int state = gai_error(&lookup_->request);
        if (state == EAI_INPROGRESS) {
            lookup_timer_.arm_at(now_us() + 10'000, [this] { poll_lookup(); });
            return;
        }
        if (state == 0) addresses_ = addresses_of(lookup_->request.ar_result);
        lookup_.reset();
        last_errno_ = EHOSTUNREACH;
        next_address();
    }

    // Tries the next address of the host; reports the end when none is left.
    void next_address() {
        close_fd();
        while (next_ < addresses_.size()) {
            const Address& a = addresses_[next_++];
            fd_ = socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
                last_errno_ = errno;
                continue;
            }
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(fd_, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0 ||
                errno == EINPROGRESS) {
                connecting_ = true;
                update_watch();
                return;
            }
            last_errno_ = errno;
            close_fd();
        }
        finish(last_errno_ == ECONNREFUSED ? CallEnd::refused : CallEnd::failed);
    }

    void start_protocol() {
        if (!codec_) return;
        codec_->start();
        std::vector<uint8_t> replies = codec_->take_replies();
        out_.insert(out_.end(), replies.begin(), replies.end());
    }

    void close_fd() {
        if (fd_ >= 0) {
            if (watched_) unwatch_fd(fd_);
            watched_ = false;
            ::close(fd_);
            fd_ = -1;
        }
    }

    void update_watch() {
        if (fd_ < 0 || ended()) return;
        unsigned events = 0;
        if (connecting_)
            events = fd_writable;
        else {
            if (!held_) events |= fd_readable;
            if (!out_.empty()) events |= fd_writable;
        }
        if (events == watched_events_ && watched_) return;
        if (events == 0) {
            if (watched_) unwatch_fd(fd_);
            watched_ = false;
            watched_events_ = 0;
            return;
        }
        watch_fd(fd_, events, [this](unsigned ready) { on_ready(ready); });
        watched_ = true;
        watched_events_ = events;
    }

    void on_ready(unsigned ready) {
        if (ended() || fd_ < 0 || retry_timer_.pending()) return;
        if (connecting_) {
            if (!(ready & fd_writable)) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error == EINPROGRESS || error == EALREADY) return;
            if (error != 0) {
                last_errno_ = error;
                // Not from inside this callback: the next address opens a new descriptor.
                retry_timer_.arm_soon([this] { next_address(); });
                return;
            }
            connecting_ = false;
            start_protocol();
            update_watch();
            if (on_connected) on_connected();
            return;
        }
        if (ready & fd_writable) flush();
        if (ended()) return;
        if ((ready & fd_readable) && !held_) receive();
    }

    void receive() {
        uint8_t buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            finish(errno == ECONNRESET ? CallEnd::remote_closed : CallEnd::failed);
            return;
        }
        if (n == 0) {
            finish(CallEnd::remote_closed);
            return;
        }
        if (codec_) {
            std::vector<uint8_t> data = codec_->decode(buffer, static_cast<size_t>(n));
            std::vector<uint8_t> replies = codec_->take_replies();
            if (!replies.empty()) {
                out_.insert(out_.end(), replies.begin(), replies.end());
                flush();
            }
            if (!data.empty() && on_data) on_data(data.data(), data.size());
        } else if (on_data) {
            on_data(buffer, static_cast<size_t>(n));
        }
    }

    void flush() {
        while (!out_.empty() && fd_ >= 0 && !ended()) {
            uint8_t chunk[4096];
            size_t count = std::min(out_.size(), sizeof chunk);
            std::copy(out_.begin(), out_.begin() + static_cast<long>(count), chunk);
            ssize_t n = ::send(fd_, chunk, count, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                finish(errno == EPIPE || errno == ECONNRESET ? CallEnd::remote_closed
                                                             : CallEnd::failed);
                return;
            }
            out_.erase(out_.begin(), out_.begin() + n);
        }
        update_watch();
    }

    void finish(CallEnd why) {
        connecting_ = false;
        end(why);
    }

    int fd_ = -1;
    std::string peer_;
    bool connecting_ = false;
    bool held_ = false;
    bool watched_ = false;
    unsigned watched_events_ = 0;
    std::optional<TelnetCodec> codec_;
    std::deque<uint8_t> out_;
    std::vector<Address> addresses_;
    size_t next_ = 0;
    int last_errno_ = ECONNREFUSED;
    Timer retry_timer_; // the next address, tried after the failed one's callback
    std::unique_ptr<Lookup> lookup_;
    Timer lookup_timer_;
};

} // namespace

std::unique_ptr<Call> call_dial(const PhoneEntry& entry) {
    std::string port = std::to_string(entry.port);
    std::string peer = entry.host.find(':') != std::string::npos ? "[" + entry.host + "]:" + port
                                                                 : entry.host + ":" + port;
    return std::make_unique<TcpCall>(entry.host, entry.port, std::move(peer), entry.telnet);
}

std::unique_ptr<Call> call_from_socket(int fd, std::string peer) {
    return std::make_unique<TcpCall>(fd, std::move(peer), false, false);
}

std::unique_ptr<CallListener> CallListener::open(const std::string& address, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<CallListener> {
        if (error) *error = why;
        return nullptr;
    };
    std::string host = "127.0.0.1", port_text = address;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return fail("PC_MODEM_LISTEN: expected [ADDRESS]:PORT, found \"" + address + "\"");
        host = address.substr(1, close - 1);
        port_text = address.substr(close + 2);
    } else if (size_t colon = address.rfind(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    }
    unsigned long port = 0;
    if (port_text.empty() || port_text.size() > 5)
        return fail("PC_MODEM_LISTEN: \"" + port_text + "\" is not a port (0 to 65535)");
    for (char c : port_text) {
        if (c < '0' || c > '9')
            return fail("PC_MODEM_LISTEN: \"" + port_text + "\" is not a port (0 to 65535)");
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port > 65535)
        return fail("PC_MODEM_LISTEN: \"" + port_text + "\" is not a port (0 to 65535)");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    if (host.empty()) host = "127.0.0.1";
    if (getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list) != 0 || !list)
        return fail("PC_MODEM_LISTEN: cannot find the address \"" + host + "\"");
    std::string reason = "PC_MODEM_LISTEN: cannot listen on " + address;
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
