// TCP: HOST:PORT texts, look-ups, and connections made without blocking (tcp.h).
#include "platform/serial/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/core/events.h"

namespace pc {

namespace {

// Checks length and characters only, so "a..b" passes. Colons are let through for bracketed IPv6
// addresses; parse_host_port refuses them in unbracketed text before calling this. A "%" scope
// suffix is rejected.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        // isalnum is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be.
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    }
    return true;
}

std::vector<TcpAddress> addresses_of(const addrinfo* list) {
    std::vector<TcpAddress> addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // Keeps the memcpy below within address.storage.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TcpAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

addrinfo stream_hints() {
    addrinfo hints{};
    // Both IPv4 and IPv6 results are wanted. Fixing the socket type avoids a repeat of each
    // address per type, and AI_NUMERICSERV suits the callers, which pass the port as digits.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    return hints;
}

bool is_numeric_host(const std::string& host) {
    in6_addr any;
    return inet_pton(AF_INET, host.c_str(), &any) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// A host-name look-up running in the C library's own helper (getaddrinfo_a), polled from a
// timer.
struct Lookup {
    // request points into host, port and hints, so once start has run these must neither change
    // nor move. Holding the object by unique_ptr keeps its address stable even when ownership
    // passes to the abandoned list.
    std::string host, port;
    addrinfo hints = stream_hints();
    gaicb request{};

    bool start() {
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

// Gives up a look-up without waiting for it. If the library can't cancel it, the object must
// outlive its owner, because the library still uses the request; otherwise it is freed on return.
void abandon(std::unique_ptr<Lookup> lookup) {
    if (!lookup) return;
    int state = gai_cancel(&lookup->request);
    if (state == EAI_NOTCANCELED || gai_error(&lookup->request) == EAI_INPROGRESS)
        abandoned_lookups().push_back(std::move(lookup));
    // Finished entries are swept out only here, so one that ends later stays in the list until
    // another look-up is abandoned.
    std::erase_if(abandoned_lookups(), [](const std::unique_ptr<Lookup>& l) {
        return gai_error(&l->request) != EAI_INPROGRESS;
    });
}

class Connector final : public TcpConnector {
  public:
    explicit Connector(TcpDone done) : done_(std::move(done)) {}
    ~Connector() override {
        abandon(std::move(lookup_));
        close_fd();
    }

    void try_addresses(std::vector<TcpAddress> addresses) {
        addresses_ = std::move(addresses);
        step_.arm_soon([this] { next_address(); }); // done never runs inside tcp_connect
    }

    // Ends in the same callback whichever way the name is resolved. Failure to resolve becomes an
    // empty address list, which next_address reports as fd -1 with EHOSTUNREACH.
    void look_up(const std::string& host, uint16_t port) {
        std::string service = std::to_string(port);
        // A numeric address needs no name query, so the blocking call returns quickly. Under a
        // virtual clock names are resolved by the blocking call too, without the polling timer.
        if (is_numeric_host(host) || clock_is_virtual()) {
            addrinfo hints = stream_hints();
            addrinfo* list = nullptr;
            std::vector<TcpAddress> found;
            if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
                found = addresses_of(list);
                freeaddrinfo(list);
            }
            try_addresses(std::move(found));
            return;
        }
        lookup_ = std::make_unique<Lookup>();
        lookup_->host = host;
        lookup_->port = service;
        if (!lookup_->start()) {
            lookup_.reset();
            try_addresses({});
            return;
        }
        step_.arm_soon([this] { poll_lookup(); });
    }

  private:
    void poll_lookup() {
        int state = gai_error(&lookup_->request);
        if (state == EAI_INPROGRESS) {
            // Looks again in 10 ms; the clock counts microseconds.
            step_.arm_at(now_us() + 10'000);
            return;
        }
        std::vector<TcpAddress> found;
        if (state == 0) found = addresses_of(lookup_->request.ar_result);
        // The addresses have been copied out by now, as destroying the look-up frees the result
        // list. Plain destruction is allowed because the request is no longer in progress.
        lookup_.reset();
        addresses_ = std::move(found);
        next_address();
    }

    // Tries the next address; tells the end when none is left.
    void next_address() {
        close_fd();
        while (next_ < addresses_.size()) {
            // next_ moves on before the attempt, so a later call resumes with the following
            // address: if address 0 is refused, next_ is already 1.
            const TcpAddress& a = addresses_[next_++];
            fd_ = socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
                last_errno_ = errno;
                continue;
            }
            int one = 1;
            // Sends small writes at once instead of holding them to be merged, which matters for a
            // line written byte by byte. The result is ignored, since the connection works without
            // it.
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(fd_, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0 ||
                errno == EINPROGRESS) {
                // Also a connection made at once is told from the loop, when it is writable.
                watch_fd(fd_, fd_writable, [this](unsigned) { writable(); });
                return;
            }
            // Saved before close_fd, whose calls may change errno. Only the last failure is kept,
            // so that is the one reported when every address fails.
            last_errno_ = errno;
            close_fd();
        }
        finish(-1, last_errno_);
    }

    void writable() {
        // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR
        // tells which.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == EINPROGRESS || error == EALREADY) return;
        if (error != 0) {
            last_errno_ = error;
            close_fd();
            // Not from inside this descriptor's callback: the next address opens a new one.
            step_.arm_soon([this] { next_address(); });
            return;
        }
        // The watch must go before the descriptor is handed over, so that the receiver can set up
        // its own.
        unwatch_fd(fd_);
        // Clearing fd_ passes ownership to the receiver; otherwise the connector's destructor
        // would close the live connection.
        finish(std::exchange(fd_, -1), 0);
    }

    // The receiver may destroy the connector in done: nothing is touched after it.
    void finish(int fd, int error) {
        // Moving the callback into a local makes it run at most once and keeps it alive if the
        // connector is destroyed during the call, as TcpLine::connect_done does with its first
        // statement.
        if (TcpDone done = std::exchange(done_, nullptr)) done(fd, error);
    }

    void close_fd() {
        if (fd_ < 0) return;
        // Unwatched while still open, because the system may give the same number to the next
        // socket.
        unwatch_fd(fd_);
        ::close(fd_);
        fd_ = -1;
    }

    TcpDone done_;
    std::vector<TcpAddress> addresses_;
    size_t next_ = 0;
    int fd_ = -1;
    int last_errno_ = EHOSTUNREACH; // a name without addresses
    std::unique_ptr<Lookup> lookup_;
    // Serves both the look-up polling and the steps between addresses; the two never overlap,
    // since connecting starts after the look-up has ended.
    Timer step_;
};

} // namespace

std::optional<HostPort> parse_host_port(std::string_view text, std::string* error,
                                        HostPortRules rules) {
    auto fail = [&](const std::string& why) -> std::optional<HostPort> {
        if (error) *error = why;
        return std::nullopt;
    };
    const char* expected = rules.port_alone ? "[HOST:]PORT" : "HOST:PORT";
    HostPort result;
    // Without a colon, and with port_alone set, the whole text is the port and host stays empty.
    std::string_view port_text = text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return fail("expected [ADDRESS]:PORT, found \"" + std::string(text) + "\"");
        // For "[::1]:23" close is 4, so the host is the 3 characters from index 1, "::1", and the
        // port text starts at index 6.
        result.host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        if (!valid_host(result.host))
            return fail("\"" + result.host + "\" is not a host name or address");
    } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // Splitting at the last colon leaves a colon in the host for "::1:23", which the next
        // check refuses. ":23" gives an empty host and fails even when a port alone is allowed.
        result.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (result.host.find(':') != std::string::npos)
            return fail("an IPv6 address is written in brackets: [ADDRESS]:PORT");
        if (!valid_host(result.host))
            return fail("\"" + result.host + "\" is not a host name or address");
    } else if (!rules.port_alone) {
        return fail(std::string("expected ") + expected + ", found \"" + std::string(text) + "\"");
    }
    std::string range = rules.port_zero ? " (0 to 65535)" : " (1 to 65535)";
    std::string bad_port = "\"" + std::string(port_text) + "\" is not a port" + range;
    // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count:
    // "00080" is port 80, "000080" is refused.
    if (port_text.empty() || port_text.size() > 5) return fail(bad_port);
    unsigned long port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return fail(bad_port);
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port > 65535 || (port == 0 && !rules.port_zero)) return fail(bad_port);
    result.port = static_cast<uint16_t>(port);
    return result;
}

std::string host_port_text(std::string_view host, uint16_t port) {
    std::string name(host);
    // Brackets keep the address's colons apart from the port's, giving "[::1]:23", a form
    // parse_host_port reads back.
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    return name + ":" + std::to_string(port);
}

// Blocks until the name is resolved. On failure *addresses is left untouched.
bool tcp_resolve(const std::string& host, uint16_t port, std::vector<TcpAddress>* addresses,
                 std::string* error) {
    addrinfo hints = stream_hints();
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        if (error) *error = "cannot find " + host + " port " + service + ": " + gai_strerror(rc);
        return false;
    }
    *addresses = addresses_of(found);
    freeaddrinfo(found);
    return true;
}

// The caller must keep the returned connector until done has run, since destroying it closes the
// socket being connected. done comes later from the event loop, so the caller has stored the
// pointer by then.
std::unique_ptr<TcpConnector> tcp_connect(std::vector<TcpAddress> addresses, TcpDone done) {
    auto connector = std::make_unique<Connector>(std::move(done));
    connector->try_addresses(std::move(addresses));
    return connector;
}

std::unique_ptr<TcpConnector> tcp_connect(const std::string& host, uint16_t port, TcpDone done) {
    auto connector = std::make_unique<Connector>(std::move(done));
    connector->look_up(host, port);
    return connector;
}

} // namespace pc
