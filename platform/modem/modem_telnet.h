// Telnet protocol of the built-in modem's telnet phone-book entries (RFC 854, 855, 856, 858).
//
// The codec sits between the modem's data path and the TCP stream:
//  - decode() takes bytes from the network and returns the data for the terminal; option
//    negotiation, subnegotiation and other commands are consumed and never reach the terminal;
//    IAC IAC becomes one 0xFF; while the remote does not transmit binary, CR NUL becomes CR.
//  - encode() takes bytes from the terminal and returns what goes on the network: 0xFF is
//    doubled; while the modem does not transmit binary, CR is sent as CR NUL.
//  - Replies to negotiation (and the modem's own opening requests) collect in take_replies().
// Options: BINARY (both ways) and SUPPRESS-GO-AHEAD (both ways) are accepted; the remote may
// ECHO (a terminal behind a modem never echoes locally); TERMINAL-TYPE (RFC 1091) is accepted
// while terminal_type gives a name, and each SEND is answered with the name it gives then for
// the count of SENDs answered before (a list of names, RFC 1091, the last said twice to end it)
// ("DUMB" once it gives none); every other option is refused with DONT or WONT. Each side keeps its
// state as RFC 1143 asks, so negotiation never loops.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pc {

namespace telnet {
constexpr uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;
constexpr uint8_t opt_binary = 0, opt_echo = 1, opt_sga = 3, opt_ttype = 24;
constexpr uint8_t ttype_is = 0, ttype_send = 1;
} // namespace telnet

class TelnetCodec {
  public:
    // The requests the modem makes when the call connects: WILL/DO BINARY, WILL/DO SGA.
    void start();
    std::vector<uint8_t> decode(const uint8_t* data, size_t size);
    std::vector<uint8_t> encode(const uint8_t* data, size_t size);
    // Negotiation bytes waiting to be sent to the network (and clears them).
    std::vector<uint8_t> take_replies();

    bool local_binary() const { return us_[telnet::opt_binary] == Q::yes; }
    bool remote_binary() const { return him_[telnet::opt_binary] == Q::yes; }
    bool remote_option(uint8_t option) const { return him_[option] == Q::yes; }
    bool local_option(uint8_t option) const { return us_[option] == Q::yes; }

    // The terminal's type for TERMINAL-TYPE, asked at each request; empty (or unset): refused.
    std::function<std::string(int asked)> terminal_type;

  private:
    enum class Q : uint8_t { no, yes, want_yes, want_no };
    enum class State : uint8_t { data, cr, iac, option, sb, sb_iac };
    bool accept_local(uint8_t option) const;
    void subnegotiation_end();
    static bool accept_remote(uint8_t option);
    void negotiate(uint8_t verb, uint8_t option);
    void request(uint8_t verb, uint8_t option);
    void reply(uint8_t verb, uint8_t option);

    std::array<Q, 256> us_{};  // options the modem performs (WILL/WONT)
    std::array<Q, 256> him_{}; // options the remote performs (DO/DONT)
    State state_ = State::data;
    uint8_t verb_ = 0;
    uint8_t sb_option_ = 0, sb_command_ = 0;
    size_t sb_length_ = 0;
    int types_said_ = 0; // TERMINAL-TYPE SENDs answered
    std::vector<uint8_t> replies_;
};

} // namespace pc
