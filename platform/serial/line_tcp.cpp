// The TCP line: a raw TCP connection as a null-modem cable. The connection is made, without
// blocking, when DTR first rises, as the far end of a cable sees the port opened: a host that
// greets at once is heard by the driver that raised DTR, not by a UART nobody serves yet. Bytes
// sent before it is made wait for it. Carrier is present while connected. DTR changes after that
// do not touch the connection; a lost connection stays lost (no reconnect).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/host_notice.h"
#include "platform/serial/line_backends.h"
#include "platform/serial/tcp.h"

namespace pc {
namespace {

class TcpLine final : public PlainLineBackend {
  public:
    TcpLine(std::string name, std::string port, std::vector<TcpAddress> addresses)
        : name_(std::move(name)), port_(std::move(port)), addresses_(std::move(addresses)) {}

    ~TcpLine() override {
        stream_.stop();
        if (fd_ >= 0) close(fd_);
    }

    size_t read(uint8_t* buffer, size_t max) override { return taken(stream_.read(buffer, max)); }
    size_t available() const override { return stream_.input_size(); }
    void write_bytes(const uint8_t* data, size_t size) override {
        if (connected_)
            stream_.write(data, size);
        else
            LineBackend::write_bytes(data, size);
    }
    void write(uint8_t byte) override {
        if (connected_) {
            stream_.write(byte);
        } else if (!failed_ && waiting_.size() < FdStream::output_cap) {
            waiting_.push_back(byte);
        }
    }

    void set_dtr(bool on) override {
        if (!on || dialled_) return;
        dialled_ = true;
        connector_ = tcp_connect(std::move(addresses_),
                                 [this](int fd, int error) { connect_done(fd, error); });
    }

  private:
    bool carrier() const override { return connected_; }

    void connect_done(int fd, int error) {
        connector_.reset();
        if (fd < 0) {
            failed_ = true;
            waiting_.clear();
            // The line stays without carrier; the user learns why once the screen is handed
            // back.
            host_notice(port_ + " (tcp:" + name_ + ") cannot connect: " + std::strerror(error));
            return;
        }
        fd_ = fd;
        connected_ = true;
        stream_.start(
            fd_, [this] { changed(); }, [this] { lost(); });
        stream_.write(waiting_.data(), waiting_.size());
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
    std::vector<TcpAddress> addresses_;
    std::unique_ptr<TcpConnector> connector_;
    int fd_ = -1;
    bool dialled_ = false; // DTR has risen: the connection is made or being made
    bool connected_ = false;
    bool failed_ = false; // it could not be made
    std::vector<uint8_t> waiting_;
    FdStream stream_;
};

} // namespace

std::unique_ptr<LineBackend> make_tcp_line(std::string_view address, std::string* error,
                                           std::string_view com) {
    std::optional<HostPort> target = parse_host_port(address, error);
    if (!target) return nullptr;
    std::vector<TcpAddress> addresses;
    if (!tcp_resolve(target->host, target->port, &addresses, error)) return nullptr;
    return std::make_unique<TcpLine>(std::string(address), std::string(com), std::move(addresses));
}

} // namespace pc
