// The built-in Hayes-compatible modem as a line back end (line.h) of an emulated UART.
//
// The class Modem: its state and the handlers of commands, calls and data. How it behaves:
// README.md in this folder. Made from the host settings by make_modem (modem_factory.h).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/events.h"
#include "platform/modem/modem_call.h"
#include "platform/modem/modem_commands.h"
#include "platform/modem/modem_phonebook.h"
#include "platform/serial/line.h"

namespace pc {

struct ModemSettings {
    std::string phonebook_path; // empty: no phone book (the echo service still answers)
    std::string listen;         // "[ADDRESS:]PORT"; empty: no incoming calls
    // Where malformed phone-book lines are reported (one line of text each).
    std::function<void(const std::string&)> report;
};

// Why a modem could not be made: which setting, and a one-line reason.
struct ModemSetupError {
    enum class Setting { phone_book, listen } setting = Setting::phone_book;
    std::string reason;
};

class Modem final : public LineBackend {
  public:
    // Builds a modem; null with the reason in *error when the phone book named cannot be read
    // or the listening socket cannot be opened.
    static std::unique_ptr<Modem> create(const ModemSettings& settings, ModemSetupError* error);
    // The same with the reason only.
    static std::unique_ptr<Modem> create(const ModemSettings& settings, std::string* error);
    ~Modem() override;

    void set_format(const LineFormat& format) override { format_ = format; }
    void set_dtr(bool on) override;
    void set_rts(bool) override {}
    // The start of a break on line is passed to the far end (telnet BREAK).
    void set_break(bool on) override;
    ModemLines modem_lines() override;
    size_t read(uint8_t* buffer, size_t max) override;
    void write(uint8_t byte) override;
    size_t available() const override { return to_pc_.size(); }

    // Port of the listening socket (0 when not listening).
    uint16_t listen_port() const;
    PhoneBook& phone_book() { return book_; }
    const ModemProfile& profile() const { return profile_; }
    bool on_line() const { return mode_ == Mode::online; }
    bool in_call() const {
        return call_ != nullptr && (mode_ == Mode::online || mode_ == Mode::online_command);
    }
    // Bytes waiting for the UART to take them.
    size_t waiting_for_pc() const { return to_pc_.size(); }
    // Number of dial attempts that reached the network (phone-book entries only).
    int network_dials() const { return network_dials_; }

  private:
    enum class Mode { command, dialing, answering, online, online_command };
    enum class Prefix { want_a, want_t, line };

    Modem() = default;
    // Command mode
    void command_char(uint8_t byte);
    void execute(const std::string& line);
    enum class Step { next, error, done };
    Step run(const ModemCommand& cmd);
    Step run_basic(const ModemCommand& cmd);
    Step run_ampersand(const ModemCommand& cmd);
    void show_profile();
    // Calls
    Step dial(const std::string& dial_string);
    Step answer();
    void attach(Call* call);
    void call_data(Call* call, const uint8_t* data, size_t size);
    void call_ended(Call* call, CallEnd why);
    void try_connect();
    void go_online();
    void attempt_failed(ResultCode code);
    void incoming(int fd, std::string peer);
    void ring();
    void stop_ringing();
    void hang_up();
    void drop_carrier();
    void far_end_closed();
    void cut_off();
    // Data mode
    void data_byte(uint8_t byte);
    void escape_now();
    // Output to the PC
    void emit(const std::string& text);
    void emit_bytes(const uint8_t* data, size_t size);
    void result(ResultCode code);
    void update_hold();

    ModemProfile profile_ = ModemProfile::factory();
    LineFormat format_;
    Mode mode_ = Mode::command;
    bool dtr_ = false;
    bool carrier_ = false;
    bool ri_ = false;

    std::deque<uint8_t> to_pc_; // echo, results and data waiting for the UART
    std::deque<uint8_t> stash_; // far-end bytes while not on line
    Prefix prefix_ = Prefix::want_a;
    std::string line_;
    bool overflow_ = false;
    std::string last_line_;
    int register_ = 0; // register named last (Sn)
    std::string last_number_;

    PhoneBook book_;
    std::unique_ptr<CallListener> listener_;
    std::unique_ptr<Call> call_;     // the call being made, answered or held
    std::unique_ptr<Call> incoming_; // a caller ringing
    bool handshake_done_ = false;
    bool answered_ = false;      // the far end has answered (TCP connected)
    bool closing_ = false;       // far end closed; carrier drops once to_pc_ is empty
    bool cut_off_armed_ = false; // the far end closed: the carrier drops by drain_timer_
    bool held_ = false;
    uint64_t attempt_start_us_ = 0;
    int network_dials_ = 0;

    int plus_count_ = 0;
    uint64_t last_tx_us_ = 0;
    uint64_t last_plus_us_ = 0;

    Timer attempt_timer_, handshake_timer_, ring_timer_, ri_timer_, escape_timer_, drain_timer_;
};

} // namespace pc
