// TCP for the tcp: line and the built-in modem's calls: one reader of HOST:PORT texts and one
// way of connecting without blocking.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct HostPort {
    std::string host; // without brackets; empty when the text named only a port
    uint16_t port = 0;
};

struct HostPortRules {
    bool port_alone = false; // "PORT" without a host is accepted (host left empty)
    bool port_zero = false;  // port 0 (any free port, for listening) is accepted
};

// Reads "HOST:PORT" or "[IPV6-ADDRESS]:PORT": HOST is a name or an IPv4 address, an IPv6
// address is always written in brackets, PORT is 1..65535 (see HostPortRules). Returns nullopt
// with a one-line reason in *error.
std::optional<HostPort> parse_host_port(std::string_view text, std::string* error,
                                        HostPortRules rules = {});
// "host:port", or "[address]:port" for an IPv6 address.
std::string host_port_text(std::string_view host, uint16_t port);

struct TcpAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Looks the host up at once (it may wait for a name server). Returns false with a one-line
// reason in *error when it has no address.
bool tcp_resolve(const std::string& host, uint16_t port, std::vector<TcpAddress>* addresses,
                 std::string* error);

// A connection being made: the addresses are tried in turn, without blocking. done(fd, 0)
// gets the connected socket (non-blocking, close-on-exec, TCP_NODELAY; the receiver owns it);
// done(-1, errno) tells that none answered (ECONNREFUSED: refused; EHOSTUNREACH also for a name
// without addresses). done runs once, from the event loop, never inside tcp_connect. Destroying
// the connector abandons the attempt.
class TcpConnector {
  public:
    virtual ~TcpConnector() = default;
};
using TcpDone = std::function<void(int fd, int error)>;
std::unique_ptr<TcpConnector> tcp_connect(std::vector<TcpAddress> addresses, TcpDone done);
// The same for a host to be looked up: addresses and (on the virtual clock, so that virtual
// time cannot outrun the look-up) names are looked up at once; other names by the C library's
// asynchronous resolver, so a slow name server never stops the program thread.
std::unique_ptr<TcpConnector> tcp_connect(const std::string& host, uint16_t port, TcpDone done);

} // namespace pc
