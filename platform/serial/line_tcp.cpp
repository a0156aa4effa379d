// The TCP line: a raw TCP connection as a null-modem cable. The connection is made without
// blocking when the line is set up; bytes sent while it is being made wait for it. Carrier is
// present while connected. A lost connection stays lost (no reconnect).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

class TcpLine final : public PlainLineBackend {
  public:
    TcpLine(std::string name, std::string port, addrinfo* addresses)
        : name_(std::move(name)), port_(std::move(port)), addresses_(addresses), next_(addresses) {
        try_next();
    }

    ~TcpLine() override {
        stream_.stop();
        if (fd_ >= 0) {
            unwatch_fd(fd_);
            close(fd_);
        }
        freeaddrinfo(addresses_);
    }

    size_t read(uint8_t* buffer, size_t max) override { return stream_.read(buffer, max); }
    void write(uint8_t byte) override {
        if (connected_) {
            stream_.write(byte);
        } else if (connecting_ && waiting_.size() < FdStream::output_cap) {
            waiting_.push_back(byte);
        }
    }

  private:
    bool carrier() const override { return connected_; }

    void try_next() {
        while (next_) {
            addrinfo* a = next_;
            next_ = next_->ai_next;
            fd_ =
                socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ < 0) continue;
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
                now_connected();
                return;
            }
            if (errno == EINPROGRESS) {
                watch_fd(fd_, fd_writable, [this](unsigned) { connect_done(); });
                return;
            }
            last_error_ = errno;
            close(fd_);
            fd_ = -1;
        }
        connecting_ = false;
        waiting_.clear();
        // The line stays without carrier; the user learns why once the screen is handed back.
        host_notice(port_ + " (tcp:" + name_ + ") cannot connect: " + std::strerror(last_error_));
    }

    void connect_done() {
        unwatch_fd(fd_);
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            last_error_ = err ? err : errno;
            close(fd_);
            fd_ = -1;
            try_next();
            return;
        }
        now_connected();
    }

    void now_connected() {
        connecting_ = false;
        connected_ = true;
        stream_.start(
            fd_, [this] { changed(); }, [this] { lost(); });
        for (uint8_t b : waiting_)
            stream_.write(b);
        waiting_.clear();
        changed();
    }

    void lost() {
        connected_ = false;
        close(fd_);
        fd_ = -1;
        changed();
    }

    std::string name_;
    std::string port_; // "COM1"
    addrinfo* addresses_;
    addrinfo* next_;
    int last_error_ = ECONNREFUSED;
    int fd_ = -1;
    bool connecting_ = true, connected_ = false;
    std::vector<uint8_t> waiting_;
    FdStream stream_;
};

} // namespace

std::unique_ptr<LineBackend> make_tcp_line(std::string_view address, std::string* error,
                                           std::string_view com) {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) {
        *error = "tcp: needs HOST:PORT";
        return nullptr;
    }
    std::string host(address.substr(0, colon));
    std::string port(address.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        *error = "cannot find " + host + " port " + port + ": " + gai_strerror(rc);
        return nullptr;
    }
    return std::make_unique<TcpLine>(std::string(address), std::string(com), found);
}

} // namespace pc
