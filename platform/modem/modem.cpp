// The built-in Hayes-compatible modem: command mode, dialing, answering, data mode and the
// escape, as a line back end of an emulated UART (README.md).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/modem/modem_device.h"

namespace pc {

namespace {

// Runs the modem as one state machine in mode_. Bytes from the PC enter at write, which passes
// them to the command parser or to the far end according to the mode; echo, results and call data
// for the PC are queued in to_pc_ and leave through read. Timers and the callbacks of a call move
// the state: dialing and answering both connect through try_connect, which needs the handshake
// time over and the far end answered. Data that arrives while the modem is not on line waits in
// stash_. hang_up is the common way back to command mode.
constexpr size_t max_line_chars = 253;            // after "AT": 255 with it
constexpr uint64_t handshake_us = 1'000'000;      // carrier training before CONNECT
constexpr uint64_t dial_grace_us = 500'000;       // keys this early do not abandon a call
constexpr uint64_t unknown_number_us = 6'000'000; // an unknown number rings out (within S7)
constexpr uint64_t failure_min_us = 2'000'000;    // a failed call is told no sooner
constexpr uint64_t ring_period_us = 6'000'000;
constexpr uint64_t ring_on_us = 2'000'000;
// After the far end hangs up, what it sent before still reaches the PC for this long; what has
// not by then (a host that flooded the line) is dropped with the carrier.
constexpr uint64_t drain_limit_us = 1'000'000;
// The gap between high and low keeps a PC that reads a few bytes at a time from toggling the hold
// at every read.
constexpr size_t hold_high = 4096, hold_low = 1024, stash_limit = 65536;

} // namespace

std::unique_ptr<Modem> Modem::create(const ModemSettings& settings, std::string* error) {
    ModemSetupError failure;
    std::unique_ptr<Modem> modem = create(settings, &failure);
    if (!modem && error) *error = failure.reason;
    return modem;
}

std::unique_ptr<Modem> Modem::create(const ModemSettings& settings, ModemSetupError* error) {
    // Lets the failure paths below write to error without testing it for null.
    ModemSetupError ignored;
    if (!error) error = &ignored;
    std::unique_ptr<Modem> modem(new Modem);
    if (!settings.phonebook_path.empty()) {
        const std::string& path = settings.phonebook_path;
        auto report = [&](int line, const std::string& message) {
            if (settings.report)
                settings.report("modem phone book " + path + ", line " + std::to_string(line) +
                                ": " + message);
        };
        if (!modem->book_.load_file(path, report, &error->reason)) {
            error->setting = ModemSetupError::Setting::phone_book;
            return nullptr;
        }
    }
    if (!settings.listen.empty()) {
        modem->listener_ = CallListener::open(settings.listen, &error->reason);
        if (!modem->listener_) {
            error->setting = ModemSetupError::Setting::listen;
            return nullptr;
        }
        // The callback keeps the raw pointer because the unique_ptr is moved out on return, while
        // the object itself stays where it is.
        Modem* self = modem.get();
        modem->listener_->on_caller = [self](int fd, std::string peer) {
            self->incoming(fd, std::move(peer));
        };
    }
    return modem;
}

Modem::~Modem() {
    listener_.reset();
    call_.reset();
    incoming_.reset();
}

uint16_t Modem::listen_port() const {
    return listener_ ? listener_->port() : 0;
}

ModemLines Modem::modem_lines() {
    ModemLines lines;
    lines.cts = true;
    lines.dsr = true;
    lines.ri = ri_;
    // With &C0 carrier is reported present at all times; otherwise it follows carrier_, which
    // try_connect sets and hang_up clears.
    lines.dcd = profile_.dcd_mode == 0 || carrier_;
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Output to the PC

void Modem::emit(const std::string& text) {
    emit_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Modem::emit_bytes(const uint8_t* data, size_t size) {
    if (size == 0) return;
    to_pc_.insert(to_pc_.end(), data, data + size);
    changed();
}

void Modem::result(ResultCode code) {
    emit(format_result(profile_, code, format_.rate_bps));
}

size_t Modem::read(uint8_t* buffer, size_t max) {
    size_t count = std::min(max, to_pc_.size());
    std::copy(to_pc_.begin(), to_pc_.begin() + static_cast<long>(count), buffer);
    to_pc_.erase(to_pc_.begin(), to_pc_.begin() + static_cast<long>(count));
    // closing_ means that the far end is gone and only its last bytes were left to deliver. Once
    // the PC has taken them the carrier can drop. That goes through a timer due at once, since
    // drop_carrier resets the state and queues a result, which should not happen in the middle of
    // a read.
    if (closing_ && to_pc_.empty()) {
        drain_timer_.arm_at(0, [this] { drop_carrier(); });
    }
    update_hold();
    return count;
}

// Input from the far end is held in the network while the PC has enough waiting.
void Modem::update_hold() {
    if (!call_) return;
    bool hold;
    if (mode_ == Mode::online)
        hold = to_pc_.size() >= (held_ ? hold_low : hold_high);
    else
        hold = stash_.size() >= stash_limit;
    if (hold != held_) {
        held_ = hold;
        call_->hold_input(hold);
    }
}

// ---------------------------------------------------------------------------------------------
// Bytes from the PC

void Modem::write(uint8_t byte) {
    switch (mode_) {
    case Mode::online:
        data_byte(byte);
        break;
    case Mode::dialing:
    case Mode::answering:
        // A key abandons the attempt, but within the first 500 ms it is discarded. Otherwise a
        // line feed sent right after the carriage return of the dial command would end the call.
        if (now_us() - attempt_start_us_ >= dial_grace_us) {
            hang_up();
            result(ResultCode::no_carrier);
        }
        break;
    case Mode::command:
    case Mode::online_command:
        command_char(byte);
        break;
    }
}

// Watches outgoing data for the escape: silence, three escape characters, silence. The characters
// still go to the far end, since only the silence after the third shows what they were. With a
// guard of 1000 ms, one that follows 1.2 s of silence makes the count 1, and two more at short
// intervals make it 3 and arm the timer. A fourth, or another byte, before the timer runs sets the
// count to 0 and cancels it.
void Modem::data_byte(uint8_t byte) {
    uint64_t now = now_us();
    uint64_t guard_us = uint64_t{profile_.guard_ms()} * 1000;
    uint8_t escape = profile_.escape_char();
    // An escape character above 127 turns the escape off.
    if (escape <= 127 && byte == escape) {
        if (plus_count_ > 0 && plus_count_ < 3 && now - last_plus_us_ <= guard_us)
            ++plus_count_;
        else if (now - last_tx_us_ >= guard_us)
            plus_count_ = 1;
        else
            plus_count_ = 0;
        last_plus_us_ = now;
        if (plus_count_ == 3)
            escape_timer_.arm_at(now + guard_us, [this] { escape_now(); });
        else
            escape_timer_.cancel();
    } else {
        plus_count_ = 0;
        escape_timer_.cancel();
    }
    // Updated after the guard test, which needs the time of the byte before this one.
    last_tx_us_ = now;
    if (call_) call_->send(&byte, 1);
}

// The call and its carrier stay up. From here on call_data collects in stash_, and ATO delivers
// it. The hold is worked out again because it now depends on stash_ and no longer on to_pc_. A DTR
// drop under &D1 comes here too.
void Modem::escape_now() {
    if (mode_ != Mode::online) return;
    plus_count_ = 0;
    mode_ = Mode::online_command;
    prefix_ = Prefix::want_a;
    update_hold();
    result(ResultCode::ok);
}

// Looks for AT one character at a time, then collects the line up to the carriage return. Bit 7 is
// dropped for the comparison, so a character sent with a parity bit there still matches, while the
// echo returns the byte as it came.
void Modem::command_char(uint8_t byte) {
    if (profile_.echo) emit_bytes(&byte, 1);
    uint8_t c = byte & 0x7F;
    switch (prefix_) {
    case Prefix::want_a:
        if (c == 'A' || c == 'a') prefix_ = Prefix::want_t;
        break;
    case Prefix::want_t:
        if (c == 'T' || c == 't') {
            prefix_ = Prefix::line;
            line_.clear();
            overflow_ = false;
        } else if (c == '/') {
            // A/ repeats the last line at once, without waiting for a carriage return.
            prefix_ = Prefix::want_a;
            execute(last_line_);
        } else if (c != 'A' && c != 'a') {
            prefix_ = Prefix::want_a;
        }
        break;
    case Prefix::line:
        if (c == profile_.cr_char()) {
            prefix_ = Prefix::want_a;
            // A line that was too long is refused as a whole, and last_line_ keeps the earlier
            // command for A/.
            if (overflow_) {
                result(ResultCode::error);
            } else {
                last_line_ = line_;
                execute(line_);
            }
            line_.clear();
        } else if (c == profile_.bs_char()) {
            // Backspace on an empty line takes back the T, so the parser waits for it again with
            // the A still accepted. After an overflow it does not go that far: characters were
            // lost, so the line stays refused until its carriage return.
            if (!line_.empty())
                line_.pop_back();
            else if (!overflow_)
                prefix_ = Prefix::want_t;
        } else if (c < 32 || c == 127) {
            // other control characters are not part of a command
        } else if (line_.size() >= max_line_chars) {
            overflow_ = true;
        } else {
            line_ += static_cast<char>(c);
        }
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void Modem::execute(const std::string& line) {
    std::optional<std::vector<ModemCommand>> commands = parse_command_line(line);
    if (!commands) {
        result(ResultCode::error);
        return;
    }
    for (const ModemCommand& cmd : *commands) {
        Step step = run(cmd);
        if (step == Step::error) {
            result(ResultCode::error);
            return;
        }
        if (step == Step::done) return;
    }
    result(ResultCode::ok);
}

Modem::Step Modem::run(const ModemCommand& cmd) {
    switch (cmd.kind) {
    case CommandKind::basic:
        return run_basic(cmd);
    case CommandKind::ampersand:
        return run_ampersand(cmd);
    case CommandKind::backslash:
    case CommandKind::percent:
    case CommandKind::extended:
        return Step::next; // period settings (error control, compression ...): nothing to do
    case CommandKind::register_set: {
        // Without a number the command acts on the register used last; setting, reading and
        // picking a register all update register_.
        int n = cmd.number.value_or(register_);
        register_ = n;
        profile_.s[static_cast<size_t>(n)] = static_cast<uint8_t>(cmd.value);
        return Step::next;
    }
    case CommandKind::register_get: {
        int n = cmd.number.value_or(register_);
        register_ = n;
        char text[8];
        std::snprintf(text, sizeof text, "%03d", profile_.s[static_cast<size_t>(n)]);
        emit(format_info(profile_, text));
        return Step::next;
    }
    case CommandKind::register_pick:
        register_ = cmd.number.value_or(0);
        return Step::next;
    case CommandKind::dial:
        return dial(cmd.dial);
    case CommandKind::answer:
        return answer();
    }
    return Step::error;
}

Modem::Step Modem::run_basic(const ModemCommand& cmd) {
    // A missing number counts as 0, so E alone turns echo off and H alone hangs up.
    int n = cmd.number.value_or(0);
    auto flag = [&](bool& field) {
        if (n > 1) return Step::error;
        field = n == 1;
        return Step::next;
    };
    switch (cmd.letter) {
    case 'E':
        return flag(profile_.echo);
    case 'V':
        return flag(profile_.verbose);
    case 'Q':
        return flag(profile_.quiet);
    case 'X':
        if (n > 4) return Step::error;
        profile_.result_level = n;
        return Step::next;
    case 'H':
        if (n > 1) return Step::error;
        // H0 also turns away a caller that is still ringing. H1 is accepted and does nothing.
        if (n == 0) {
            hang_up();
            stop_ringing();
        }
        return Step::next;
    case 'O':
        if (n > 1) return Step::error;
        if (mode_ != Mode::online_command || !call_) {
            result(ResultCode::no_carrier);
            // NO CARRIER is already queued, so done keeps execute from adding OK.
            return Step::done;
        }
        go_online();
        return Step::done;
    case 'Z':
        if (n > 1) return Step::error;
        // Z drops the call along with the settings; &F below restores the settings and leaves the
        // call up.
        hang_up();
        profile_ = ModemProfile::factory();
        return Step::next;
    case 'I':
        if (n > 9) return Step::error;
        emit(format_info(profile_,
                         n == 0 ? "PCSUITE BUILT-IN MODEM" : "PCSUITE BUILT-IN MODEM 1.0"));
        return Step::next;
    default:
        break;
    }
    // Settings of period modems that mean nothing here: speaker (M, L), line standard (B, N),
    // progress and carrier reports (W), long-space disconnect (Y), carrier (C), tone or pulse
    // default (T, P), echo online (F), flow control (K), and the like.
    static constexpr std::string_view accepted = "BCFGJKLMNPRTUWY";
    if (accepted.find(cmd.letter) != std::string_view::npos) return Step::next;
    return Step::error;
}

Modem::Step Modem::run_ampersand(const ModemCommand& cmd) {
    int n = cmd.number.value_or(0);
    switch (cmd.letter) {
    case 'C':
        if (n > 1) return Step::error;
        profile_.dcd_mode = n;
        // dcd_mode decides what modem_lines reports, so the carrier signal can change here without
        // a change in the call.
        changed();
        return Step::next;
    case 'D':
        if (n > 3) return Step::error;
        profile_.dtr_mode = n;
        return Step::next;
    case 'F':
        if (n > 0) return Step::error;
        profile_ = ModemProfile::factory();
        changed();
        return Step::next;
    case 'V':
        show_profile();
        return Step::next;
    default:
        return Step::next; // &K, &S, &W, &Q, &M ...: taken, no effect here
    }
}

void Modem::show_profile() {
    char text[96];
    std::snprintf(text, sizeof text, "E%d V%d Q%d X%d &C%d &D%d", profile_.echo, profile_.verbose,
                  profile_.quiet, profile_.result_level, profile_.dcd_mode, profile_.dtr_mode);
    std::string out = text;
    for (int i = 0; i <= 12; ++i) {
        // Starts a new row when i is a multiple of 7: S00 to S06 on the first, S07 to S12 on the
        // second.
        std::snprintf(text, sizeof text, "%sS%02d:%03d", i % 7 == 0 ? "\r\n" : " ", i,
                      profile_.s[static_cast<size_t>(i)]);
        out += text;
    }
    emit(format_info(profile_, out));
}

// ---------------------------------------------------------------------------------------------
// Calls

void Modem::attach(Call* call) {
    call->on_connected = [this, call] {
        if (call != call_.get()) return;
        answered_ = true;
        try_connect();
    };
    call->on_data = [this, call](const uint8_t* data, size_t size) { call_data(call, data, size); };
    call->on_end = [this, call](CallEnd why) { call_ended(call, why); };
    call->on_far_end_closed = [this, call] {
        if (call == call_.get()) far_end_closed();
    };
}

// Starts the attempt and returns done; the result comes later from try_connect or attempt_failed.
// A phone book entry is looked for first, then the echo service number. Any other number opens no
// call and ends in NO CARRIER after 6 s, or earlier when the carrier wait is shorter.
Modem::Step Modem::dial(const std::string& dial_string) {
    if (call_) return Step::error; // a call is held: ATH or ATO first
    DialRequest request = read_dial_string(dial_string);
    if (!request.valid) return Step::error;
    std::string digits = request.redial_last ? last_number_ : request.digits;
    last_number_ = digits;
    // A caller still ringing is given up, because stash_ now has to belong to the new call.
    stop_ringing();
    mode_ = Mode::dialing;
    attempt_start_us_ = now_us();
    handshake_done_ = false;
    answered_ = false;
    held_ = false;
    stash_.clear();
    // The wait is at least one second, even when the profile gives less.
    uint64_t wait_us = uint64_t{std::max<uint32_t>(profile_.carrier_wait_ms(), 1000)} * 1000;
    uint64_t limit_us = attempt_start_us_ + wait_us;

    std::optional<PhoneEntry> entry = book_.find(digits);
    if (entry) {
        ++network_dials_;
        call_ = call_dial(*entry);
    } else if (digits == echo_service_number) {
        call_ = call_echo_service();
        // Counted as answered from the start, so only the handshake time is left before CONNECT.
        answered_ = true;
    } else {
        attempt_timer_.arm_at(std::min(limit_us, attempt_start_us_ + unknown_number_us),
                              [this] { attempt_failed(ResultCode::no_carrier); });
        return Step::done;
    }
    // The far end is read from the start (telnet negotiation runs during the handshake); its
    // data waits in stash_ until CONNECT.
    attach(call_.get());
    attempt_timer_.arm_at(limit_us, [this] { attempt_failed(ResultCode::no_carrier); });
    // A far end that connects at once still waits out this second. try_connect is called from here
    // and from on_connected, and whichever comes later completes the call.
    handshake_timer_.arm_at(attempt_start_us_ + handshake_us, [this] {
        handshake_done_ = true;
        try_connect();
    });
    return Step::done;
}

// With a caller ringing, takes that call over, and only the handshake remains. With none, the
// modem waits in answering mode: incoming takes the next caller without a ring, or the attempt
// fails when the carrier wait is over. ring calls this too, for automatic answer.
Modem::Step Modem::answer() {
    if (call_) return Step::error;
    mode_ = Mode::answering;
    attempt_start_us_ = now_us();
    handshake_done_ = false;
    answered_ = incoming_ != nullptr;
    if (incoming_) {
        // stash_ is kept on this path: it may hold what the caller sent while ringing, which
        // go_online shows after CONNECT.
        call_ = std::move(incoming_);
        ring_timer_.cancel();
        ri_timer_.cancel();
        ri_ = false;
        profile_.s[1] = 0;
        held_ = stash_.size() >= stash_limit; // as call_data left the caller
        update_hold();
        handshake_timer_.arm_at(attempt_start_us_ + handshake_us, [this] {
            handshake_done_ = true;
            try_connect();
        });
        changed();
    } else {
        stash_.clear();
        uint64_t wait_us = uint64_t{std::max<uint32_t>(profile_.carrier_wait_ms(), 1000)} * 1000;
        attempt_timer_.arm_at(attempt_start_us_ + wait_us,
                              [this] { attempt_failed(ResultCode::no_carrier); });
    }
    return Step::done;
}

void Modem::try_connect() {
    if (mode_ != Mode::dialing && mode_ != Mode::answering) return;
    if (!handshake_done_ || !answered_) return;
    attempt_timer_.cancel();
    carrier_ = true;
    go_online();
    if (!call_) {
        // The far end answered and hung up during the handshake: show what it sent, then
        // drop the carrier.
        closing_ = true;
        cut_off_armed_ = true;
        drain_timer_.arm_at(now_us() + drain_limit_us, [this] { cut_off(); });
    }
}

// Serves a new connection and ATO alike. CONNECT is queued ahead of the stashed bytes, so the PC
// sees the result before the first data.
void Modem::go_online() {
    mode_ = Mode::online;
    plus_count_ = 0;
    // Starts the guard time at the connect: an escape character counts as a first one only after a
    // full guard interval on line.
    last_tx_us_ = now_us();
    prefix_ = Prefix::want_a;
    result(ResultCode::connect);
    std::vector<uint8_t> kept(stash_.begin(), stash_.end());
    stash_.clear();
    emit_bytes(kept.data(), kept.size());
    update_hold();
    changed();
}

void Modem::attempt_failed(ResultCode code) {
    if (mode_ != Mode::dialing && mode_ != Mode::answering) return;
    // Comes before the result, so the modem is already in command mode when the PC is told.
    hang_up();
    result(code);
}

// A waiting caller and a call that is not on line share stash_. The two never exist together:
// incoming refuses a caller while call_ is set, and dial gives up the waiting one.
void Modem::call_data(Call* call, const uint8_t* data, size_t size) {
    if (call == incoming_.get()) {
        stash_.insert(stash_.end(), data, data + size);
        // update_hold looks only at call_, so the waiting caller is held here; answer carries that
        // state over into held_.
        if (stash_.size() >= stash_limit) incoming_->hold_input(true);
        return;
    }
    if (call != call_.get()) return;
    if (mode_ == Mode::online)
        emit_bytes(data, size);
    else
        stash_.insert(stash_.end(), data, data + size);
    update_hold();
}

void Modem::call_ended(Call* call, CallEnd why) {
    if (call == incoming_.get()) {
        // The caller gave up before the call was answered.
        incoming_.reset();
        stop_ringing();
        stash_.clear();
        return;
    }
    if (call != call_.get()) return;
    if ((mode_ == Mode::dialing || mode_ == Mode::answering) && answered_) {
        // Connected, then closed before CONNECT: its bytes are shown after CONNECT.
        call_.reset();
        return;
    }
    if (mode_ == Mode::dialing) {
        ResultCode code = why == CallEnd::refused ? ResultCode::busy : ResultCode::no_carrier;
        uint64_t wait_us = uint64_t{std::max<uint32_t>(profile_.carrier_wait_ms(), 1000)} * 1000;
        // Refused after 0.1 s, a call is reported at 2 s; failing after 3 s, it is reported at
        // once. The carrier wait caps both, so with a wait of 1 s the first is reported at 1 s.
        uint64_t at = std::max(now_us(), attempt_start_us_ + failure_min_us);
        at = std::min(at, attempt_start_us_ + wait_us);
        call_.reset();
        handshake_timer_.cancel();
        attempt_timer_.arm_at(at, [this, code] { attempt_failed(code); });
        return;
    }
    if (mode_ == Mode::online) {
        // The far end hung up: its last bytes reach the PC before the carrier drops (within
        // drain_limit_us of the hang-up).
        call_.reset();
        if (to_pc_.empty()) {
            drop_carrier();
        } else {
            closing_ = true;
            // When far_end_closed has already run, its limit goes on counting from that moment.
            if (!cut_off_armed_) far_end_closed();
        }
        return;
    }
    // What remains is a call held in online_command; data still in stash_ is dropped with it.
    hang_up();
    result(ResultCode::no_carrier);
}

// The far end hung up while on line: its last bytes have drain_limit_us to reach the PC.
void Modem::far_end_closed() {
    if (mode_ != Mode::online || cut_off_armed_) return;
    cut_off_armed_ = true;
    drain_timer_.arm_at(now_us() + drain_limit_us, [this] { cut_off(); });
}

// What has not reached the PC by now is lost with the carrier.
void Modem::cut_off() {
    // Cleared first, so that the NO CARRIER queued by drop_carrier is not lost with the data.
    // Setting closing_ makes drop_carrier act even if an escape has meanwhile left online mode.
    to_pc_.clear();
    closing_ = true;
    drop_carrier();
}

void Modem::drop_carrier() {
    if (!closing_ && mode_ != Mode::online) return;
    hang_up();
    result(ResultCode::no_carrier);
}

// A modem waiting after ATA takes the caller without a ring, an idle one starts to ring, and in
// any other state the caller gets BUSY and is closed.
void Modem::incoming(int fd, std::string peer) {
    if (mode_ == Mode::answering && !call_) {
        call_ = call_from_socket(fd, std::move(peer));
        attach(call_.get());
        answered_ = true;
        attempt_timer_.cancel();
        attempt_start_us_ = now_us();
        handshake_timer_.arm_at(attempt_start_us_ + handshake_us, [this] {
            handshake_done_ = true;
            try_connect();
        });
        return;
    }
    if (mode_ != Mode::command || incoming_ || call_) {
        static constexpr char busy[] = "BUSY\r\n";
        (void)!::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    incoming_ = call_from_socket(fd, std::move(peer));
    attach(incoming_.get());
    stash_.clear();
    profile_.s[1] = 0;
    ring();
}

void Modem::ring() {
    if (!incoming_ || mode_ != Mode::command) return;
    // Stops at 255, since the 8-bit register would otherwise wrap to 0.
    profile_.s[1] = static_cast<uint8_t>(std::min(255, profile_.s[1] + 1));
    result(ResultCode::ring);
    ri_ = true;
    changed();
    uint64_t now = now_us();
    ri_timer_.arm_at(now + ring_on_us, [this] {
        ri_ = false;
        changed();
    });
    // S0 is the ring to answer on, and 0 turns this off. With S0 at 2, the first ring sets S1 to 1
    // and goes on; the second sets it to 2 and answers. The return matters: answer has ended the
    // ringing, so no further ring may be armed.
    if (profile_.s[0] > 0 && profile_.s[1] >= profile_.s[0]) {
        answer();
        return;
    }
    ring_timer_.arm_at(now + ring_period_us, [this] { ring(); });
}

void Modem::stop_ringing() {
    if (incoming_) incoming_.reset();
    ring_timer_.cancel();
    ri_timer_.cancel();
    if (ri_) {
        ri_ = false;
        changed();
    }
    profile_.s[1] = 0;
}

// Clears the state of a call or an attempt but reports nothing, so the caller adds the result that
// fits. to_pc_ is left alone: bytes already queued still reach the PC, ahead of that result. A
// waiting caller in incoming_ is not released here but in stop_ringing.
void Modem::hang_up() {
    attempt_timer_.cancel();
    handshake_timer_.cancel();
    escape_timer_.cancel();
    drain_timer_.cancel();
    if (call_) call_.reset();
    bool had_carrier = carrier_;
    carrier_ = false;
    closing_ = false;
    cut_off_armed_ = false;
    answered_ = false;
    held_ = false;
    mode_ = Mode::command;
    prefix_ = Prefix::want_a;
    plus_count_ = 0;
    stash_.clear();
    if (had_carrier) changed();
}

void Modem::set_break(bool on) {
    if (on && mode_ == Mode::online && call_) call_->send_break();
}

// Acts only when DTR goes from on to off. Mode 0 ignores it, mode 1 returns to command mode with
// the call kept or abandons an attempt, and modes 2 and 3 hang up.
void Modem::set_dtr(bool on) {
    bool dropped = dtr_ && !on;
    dtr_ = on;
    if (!dropped) return;
    switch (profile_.dtr_mode) {
    case 0:
        return;
    case 1:
        if (mode_ == Mode::online) {
            escape_now();
        } else if (mode_ == Mode::dialing || mode_ == Mode::answering) {
            hang_up();
            result(ResultCode::no_carrier);
        }
        return;
    default:
        if (mode_ != Mode::command) {
            hang_up();
            result(ResultCode::no_carrier);
        }
        // Restored after the result, which is therefore still worded by the settings the PC had
        // chosen. This happens in command mode too, with no call to drop.
        if (profile_.dtr_mode == 3) profile_ = ModemProfile::factory();
        return;
    }
}

} // namespace pc
