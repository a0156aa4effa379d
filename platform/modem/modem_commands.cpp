// Parser of AT command lines and the result codes of the built-in modem.
#include "platform/modem/modem_commands.h"

#include <cctype>

namespace pc {

ModemProfile ModemProfile::factory() {
    ModemProfile p;
    p.s[0] = 0;   // rings before auto-answer (0: never)
    p.s[1] = 0;   // ring count
    p.s[2] = '+'; // escape character
    p.s[3] = 13;  // carriage return
    p.s[4] = 10;  // line feed
    p.s[5] = 8;   // backspace
    p.s[6] = 2;   // dial-tone wait, seconds
    p.s[7] = 50;  // carrier wait, seconds
    p.s[8] = 2;   // comma pause, seconds
    p.s[9] = 6;   // carrier detect time, tenths
    p.s[10] = 14; // carrier loss time, tenths
    p.s[11] = 95; // tone duration, ms
    p.s[12] = 50; // escape guard time, fiftieths of a second
    return p;
}

namespace {

// Reads up to five digits at text[i]; the number is absent when no digit is there.
// Returns false when there are more digits than any field takes.
bool read_number(std::string_view text, size_t& i, std::optional<int>& number) {
    number.reset();
    int value = 0, count = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (++count > 5) return false;
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (count > 0) number = value;
    return true;
}

} // namespace

std::optional<std::vector<ModemCommand>> parse_command_line(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        if (c == ' ') continue;
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::vector<ModemCommand> commands;
    size_t i = 0;
    while (i < text.size()) {
        ModemCommand cmd;
        char c = text[i++];
        if (c == 'D') {
            cmd.kind = CommandKind::dial;
            cmd.letter = 'D';
            // The dial string keeps the blanks-removed text; case does not matter in it.
            cmd.dial = text.substr(i);
            commands.push_back(std::move(cmd));
            return commands;
        }
        if (c == 'A') {
            cmd.kind = CommandKind::answer;
            cmd.letter = 'A';
            commands.push_back(std::move(cmd));
            return commands;
        }
        if (c == 'S' || c == '=' || c == '?') {
            cmd.letter = 'S';
            if (c == 'S') {
                if (!read_number(text, i, cmd.number)) return std::nullopt;
                if (!cmd.number) cmd.number = 0; // "S=5" and "S?" mean S0, as modems take it
            } else {
                --i; // '=' or '?' on the register named earlier
            }
            if (cmd.number && *cmd.number >= modem_register_count) return std::nullopt;
            if (i < text.size() && text[i] == '=') {
                ++i;
                std::optional<int> value;
                if (!read_number(text, i, value) || !value || *value > 255) return std::nullopt;
                cmd.kind = CommandKind::register_set;
                cmd.value = *value;
            } else if (i < text.size() && text[i] == '?') {
                ++i;
                cmd.kind = CommandKind::register_get;
            } else if (c == 'S') {
                cmd.kind = CommandKind::register_pick;
            } else {
                return std::nullopt;
            }
            if (c != 'S') cmd.number.reset();
            commands.push_back(std::move(cmd));
            continue;
        }
        if (c == '+') {
            // Extended commands (+FCLASS=0, +MS=...): taken whole up to ';' or the end.
            cmd.kind = CommandKind::extended;
            cmd.letter = '+';
            while (i < text.size() && text[i] != ';')
                ++i;
            if (i < text.size()) ++i;
            commands.push_back(std::move(cmd));
            continue;
        }
        if (c == '&' || c == '\\' || c == '%') {
            cmd.kind = c == '&'    ? CommandKind::ampersand
                       : c == '\\' ? CommandKind::backslash
                                   : CommandKind::percent;
            if (i >= text.size() || !std::isupper(static_cast<unsigned char>(text[i])))
                return std::nullopt;
            cmd.letter = text[i++];
            if (cmd.kind == CommandKind::ampersand && cmd.letter == 'Z') {
                // &Zn=number stores a number in the modem's memory: taken, nothing stored.
                i = text.size();
                commands.push_back(std::move(cmd));
                continue;
            }
            if (!read_number(text, i, cmd.number)) return std::nullopt;
            commands.push_back(std::move(cmd));
            continue;
        }
        if (std::isupper(static_cast<unsigned char>(c))) {
            cmd.kind = CommandKind::basic;
            cmd.letter = c;
            if (!read_number(text, i, cmd.number)) return std::nullopt;
            commands.push_back(std::move(cmd));
            continue;
        }
        return std::nullopt;
    }
    return commands;
}

DialRequest read_dial_string(std::string_view dial) {
    DialRequest request;
    for (size_t i = 0; i < dial.size(); ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(dial[i])));
        if (c >= '0' && c <= '9') {
            request.digits += c;
        } else if (c == 'L' && request.digits.empty()) {
            request.redial_last = true;
        } else if (c == 'S' && i + 1 < dial.size() && dial[i + 1] == '=') {
            // S=n dials a stored number; none are stored, so nothing is dialled.
            request.valid = false;
            return request;
        } else if (std::string_view("TPW,@!;R*#ABCD -().+/").find(c) != std::string_view::npos) {
            // tone/pulse, waits, pauses, flash, return-to-command, reverse, tone digits
        } else {
            request.valid = false;
            return request;
        }
    }
    return request;
}

namespace {

const char* result_text(ResultCode code) {
    switch (code) {
    case ResultCode::ok:
        return "OK";
    case ResultCode::connect:
        return "CONNECT";
    case ResultCode::ring:
        return "RING";
    case ResultCode::no_carrier:
        return "NO CARRIER";
    case ResultCode::error:
        return "ERROR";
    case ResultCode::no_dialtone:
        return "NO DIALTONE";
    case ResultCode::busy:
        return "BUSY";
    case ResultCode::no_answer:
        return "NO ANSWER";
    }
    return "ERROR";
}

// Numeric code of "CONNECT rate", as Hayes-compatible modems number them.
int connect_number(uint32_t rate_bps) {
    struct Pair {
        uint32_t rate;
        int code;
    };
    static constexpr Pair table[] = {
        {300, 1},    {1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
        {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
    };
    for (const Pair& p : table)
        if (p.rate == rate_bps) return p.code;
    return 1;
}

} // namespace

std::string format_result(const ModemProfile& profile, ResultCode code, uint32_t rate_bps) {
    if (profile.quiet) return {};
    int level = profile.result_level;
    if ((code == ResultCode::busy || code == ResultCode::no_answer) && level < 3)
        code = ResultCode::no_carrier;
    if (code == ResultCode::no_dialtone && level != 2 && level != 4) code = ResultCode::no_carrier;
    bool with_rate = code == ResultCode::connect && level >= 1 && rate_bps != 0;
    std::string out;
    char cr = static_cast<char>(profile.cr_char()), lf = static_cast<char>(profile.lf_char());
    if (profile.verbose) {
        out += cr;
        out += lf;
        out += result_text(code);
        if (with_rate) out += " " + std::to_string(rate_bps);
        out += cr;
        out += lf;
    } else {
        int number = with_rate ? connect_number(rate_bps) : static_cast<int>(code);
        out += std::to_string(number);
        out += cr;
    }
    return out;
}

std::string format_info(const ModemProfile& profile, std::string_view text) {
    std::string out;
    char cr = static_cast<char>(profile.cr_char()), lf = static_cast<char>(profile.lf_char());
    if (profile.verbose) {
        out += cr;
        out += lf;
    }
    out += text;
    out += cr;
    out += lf;
    return out;
}

} // namespace pc
