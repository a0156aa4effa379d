// The far end of a call of the built-in modem: a TCP connection (raw or telnet) or the modem's
// own echo service, and the listening socket that brings incoming calls.
//
// Everything runs on the program thread through the event loop (events.h): sockets are
// non-blocking and watched with watch_fd; host names are looked up by the C library's
// asynchronous resolver, polled from a timer. Nothing here blocks (on the virtual clock, used
// by tests, names are looked up at once so that virtual time cannot outrun the look-up).
//
// A call reports its end through on_end once, at a pass of the event loop of its own (never
// from inside one of its methods), so the owner may delete it there; it stays inert until then.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/events.h"
#include "platform/modem/modem_phonebook.h"

namespace pc {

enum class CallEnd {
    remote_closed, // the far end hung up
    refused,       // nobody listens at that address (connection refused)
    failed,        // any other network failure (unreachable, reset, no such host)
};

class Call {
  public:
    virtual ~Call() = default;
    // Bytes from the terminal to the far end (encoded as the call's protocol needs).
    virtual void send(const uint8_t* data, size_t size) = 0;
    // A break from the terminal: telnet calls send IAC BREAK; raw TCP has no way to carry it.
    virtual void send_break() {}
    // While held, bytes from the far end stay in the network (the modem is not on line).
    virtual void hold_input(bool held) = 0;
    // True once the connection is made (at once for the echo service and accepted calls).
    virtual bool connected() const = 0;
    // Text naming the far end for messages ("127.0.0.1:2323").
    virtual std::string peer() const = 0;

    std::function<void()> on_connected;                  // outgoing connection made
    std::function<void(const uint8_t*, size_t)> on_data; // bytes for the terminal
    std::function<void(CallEnd)> on_end;                 // once; the call is then inert
    // The far end has hung up; what it sent before may still follow, then on_end.
    std::function<void()> on_far_end_closed;

  protected:
    // The call has ended: on_end follows at the next pass of the event loop. Only the first
    // end counts.
    void end(CallEnd why) {
        if (ended_) return;
        ended_ = true;
        end_timer_.arm_soon([this, why] {
            if (on_end) on_end(why);
        });
    }
    bool ended() const { return ended_; }

  private:
    bool ended_ = false;
    Timer end_timer_;
};

// Starts a TCP connection to the entry's host and port (telnet when the entry says so).
// Never null: a host that cannot be found or reached is reported through on_end.
std::unique_ptr<Call> call_dial(const PhoneEntry& entry);
// Wraps an accepted TCP connection (raw). Takes ownership of fd.
std::unique_ptr<Call> call_from_socket(int fd, std::string peer);
// The modem's echo service: a greeting, then every byte back (a carriage return is followed
// by a line feed so that typed lines stay readable).
std::unique_ptr<Call> call_echo_service();

// A listening TCP socket. on_caller gets each new connection's descriptor (non-blocking) and
// the caller's address text; the receiver owns the descriptor.
class CallListener {
  public:
    // address "[ADDRESS:]PORT" as PC_MODEM_LISTEN takes it; 127.0.0.1 when no address.
    // Returns null with a reason in *error when it cannot listen.
    static std::unique_ptr<CallListener> open(const std::string& address, std::string* error);
    ~CallListener();
    uint16_t port() const { return port_; }
    std::function<void(int fd, std::string peer)> on_caller;

  private:
    CallListener() = default;
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace pc
