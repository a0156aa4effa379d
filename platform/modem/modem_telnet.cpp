// Telnet codec of the built-in modem: option negotiation and the NVT byte rules.
#include "platform/modem/modem_telnet.h"

namespace pc {

using namespace telnet;

// Decides the answer to a DO. Terminal type is agreed to only if the callback has a first name to
// give; asking for name 0 here does not advance types_said_.
bool TelnetCodec::accept_local(uint8_t option) const {
    if (option == opt_ttype) return terminal_type && !terminal_type(0).empty();
    return option == opt_binary || option == opt_sga;
}

// IAC SE: a TERMINAL-TYPE SEND that the modem agreed to gets IAC SB 24 IS name IAC SE.
void TelnetCodec::subnegotiation_end() {
    // A length of exactly 2 means that option and command both came from this subnegotiation, not
    // from an earlier one.
    if (sb_option_ != opt_ttype || sb_command_ != ttype_send || sb_length_ != 2 ||
        us_[opt_ttype] != Q::yes)
        return;
    // Each SEND moves on to the next name. The callback may return nothing by now even though it
    // had a name when the option was agreed, and the far end still gets an answer.
    std::string name = terminal_type ? terminal_type(types_said_++) : std::string();
    if (name.empty()) name = "DUMB";
    for (uint8_t b : {iac, sb, opt_ttype, ttype_is})
        replies_.push_back(b);
    replies_.insert(replies_.end(), name.begin(), name.end());
    replies_.push_back(iac);
    replies_.push_back(se);
}

// Echo is accepted from the far end only; accept_local refuses to echo on this side.
bool TelnetCodec::accept_remote(uint8_t option) {
    return option == opt_binary || option == opt_sga || option == opt_echo;
}

// Only queues the three bytes. The owner of the codec must collect them with take_replies after
// start and decode, and send them without encode, which would double the IAC.
void TelnetCodec::reply(uint8_t verb, uint8_t option) {
    replies_.push_back(iac);
    replies_.push_back(verb);
    replies_.push_back(option);
}

// Asks only from the state no, so an option already on or still being asked for is not requested
// again.
void TelnetCodec::request(uint8_t verb, uint8_t option) {
    if (verb == will && us_[option] == Q::no) {
        us_[option] = Q::want_yes;
        reply(will, option);
    } else if (verb == do_ && him_[option] == Q::no) {
        him_[option] = Q::want_yes;
        reply(do_, option);
    }
}

// Queues four requests of three bytes, 12 in all. The far end's answers arrive through decode and
// settle each option in negotiate.
void TelnetCodec::start() {
    request(will, opt_binary);
    request(do_, opt_binary);
    request(will, opt_sga);
    request(do_, opt_sga);
}

// One received WILL, WONT, DO or DONT, answered as RFC 1143 says (without its queue bits: the
// modem never changes its mind while a request is open).
void TelnetCodec::negotiate(uint8_t verb, uint8_t option) {
    if (verb == will || verb == wont) {
        // him_ holds the options the far end performs, us_ those of this side. A verb that changes
        // nothing, such as WILL for an option already on, gets no reply; otherwise two ends could
        // acknowledge each other forever.
        Q& q = him_[option];
        if (verb == will) {
            if (q == Q::no) {
                if (accept_remote(option)) {
                    q = Q::yes;
                    reply(do_, option);
                } else
                    reply(dont, option);
            } else if (q == Q::want_yes) {
                // This WILL answers our own DO, so it is not acknowledged again.
                q = Q::yes;
            } else if (q == Q::want_no) {
                q = Q::no; // the remote answered our DONT with WILL: an error, leave it off
            }
        } else {
            // Switching off an active option must be confirmed. From want_yes, a WONT is simply
            // the refusal of our request and needs no reply.
            if (q == Q::yes) {
                q = Q::no;
                reply(dont, option);
            } else
                q = Q::no;
        }
    } else {
        Q& q = us_[option];
        if (verb == do_) {
            if (q == Q::no) {
                if (accept_local(option)) {
                    q = Q::yes;
                    reply(will, option);
                } else
                    reply(wont, option);
            } else if (q == Q::want_yes) {
                q = Q::yes;
            } else if (q == Q::want_no) {
                q = Q::no;
            }
        } else {
            if (q == Q::yes) {
                q = Q::no;
                reply(wont, option);
            } else
                q = Q::no;
        }
    }
}

// The parser state lives in members, so a sequence split between two calls goes on where it
// stopped: an IAC ending one buffer still applies to the first byte of the next.
std::vector<uint8_t> TelnetCodec::decode(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        switch (state_) {
        case State::cr:
            state_ = State::data;
            // The CR was already delivered, so only the NUL is dropped. Any other byte, IAC
            // included, falls through and is handled as usual.
            if (b == 0) break; // CR NUL is a bare CR
            [[fallthrough]];
        case State::data:
            if (b == iac) {
                state_ = State::iac;
            } else {
                out.push_back(b);
                if (b == '\r' && !remote_binary()) state_ = State::cr;
            }
            break;
        case State::iac:
            if (b == iac) {
                out.push_back(iac);
                state_ = State::data;
            } else if (b == will || b == wont || b == do_ || b == dont) {
                verb_ = b;
                state_ = State::option;
            } else if (b == sb) {
                state_ = State::sb;
                sb_length_ = 0;
            } else {
                state_ = State::data; // NOP, GA, DM, BRK, AYT ...: nothing for the terminal
            }
            break;
        case State::option:
            // Takes effect at once: the remaining bytes of this buffer are decoded under the new
            // setting.
            negotiate(verb_, b);
            state_ = State::data;
            break;
        case State::sb:
            if (b == iac) {
                state_ = State::sb_iac;
                break;
            }
            [[fallthrough]];
        case State::sb_iac:
            // The state is tested because plain payload bytes also fall through to here, and one
            // equal to SE ends nothing unless an IAC came before it.
            if (state_ == State::sb_iac && b == se) {
                state_ = State::data;
                subnegotiation_end();
                break;
            }
            // A data byte of the subnegotiation (IAC IAC stands for 255).
            if (sb_length_ == 0) sb_option_ = b;
            // Only the first two bytes are kept; later ones are merely counted, so a long payload
            // takes up no storage.
            if (sb_length_ == 1) sb_command_ = b;
            ++sb_length_;
            state_ = State::sb;
            break;
        }
    }
    return out;
}

// Outside binary mode 'A' CR 255 becomes 'A' CR 0 255 255. In binary mode the NUL is left out, but
// 255 is still doubled.
std::vector<uint8_t> TelnetCodec::encode(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + 8);
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        out.push_back(b);
        if (b == iac)
            out.push_back(iac);
        else if (b == '\r' && !local_binary())
            out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> TelnetCodec::take_replies() {
    std::vector<uint8_t> out;
    // The swap empties the queue, so each reply is handed out once.
    out.swap(replies_);
    return out;
}

} // namespace pc
