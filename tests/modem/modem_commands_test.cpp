// AT command parser, dial strings and result codes.
#include <gtest/gtest.h>

#include "platform/modem/modem_commands.h"

using namespace pc;

namespace {

// Turns a parsed line into one string, so a single comparison checks each command's kind, order
// and number. A failed parse gives "ERROR", while an empty line parses to no commands and gives
// "".
std::string kinds(std::string_view line) {
    auto parsed = parse_command_line(line);
    if (!parsed) return "ERROR";
    std::string out;
    for (const ModemCommand& c : *parsed) {
        if (!out.empty()) out += ' ';
        switch (c.kind) {
        case CommandKind::basic:
            out += c.letter;
            break;
        case CommandKind::ampersand:
            out += std::string("&") + c.letter;
            break;
        case CommandKind::backslash:
            out += std::string("\\") + c.letter;
            break;
        case CommandKind::percent:
            out += std::string("%") + c.letter;
            break;
        case CommandKind::extended:
            out += "+";
            break;
        // The number is optional here: in "S7?=5" the "=5" follows a finished query and names no
        // register, so the line prints as "S7? S=5".
        case CommandKind::register_set:
            out +=
                "S" + (c.number ? std::to_string(*c.number) : "") + "=" + std::to_string(c.value);
            break;
        case CommandKind::register_get:
            out += "S" + (c.number ? std::to_string(*c.number) : "") + "?";
            break;
        case CommandKind::register_pick:
            out += "S" + std::to_string(*c.number);
            break;
        case CommandKind::dial:
            out += "D[" + c.dial + "]";
            break;
        case CommandKind::answer:
            out += "A";
            break;
        }
        // The register kinds have already printed their number above, so only the lettered kinds
        // add it here. A command typed without a number stays bare: "Z" prints as "Z", not "Z0".
        if ((c.kind == CommandKind::basic || c.kind == CommandKind::ampersand ||
             c.kind == CommandKind::backslash || c.kind == CommandKind::percent) &&
            c.number)
            out += std::to_string(*c.number);
    }
    return out;
}

} // namespace

TEST(ModemCommands, ParsesLines) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // Spaces between commands are optional and lower case is accepted. A dial command takes the
    // rest of the line, dropping the space but keeping the hyphen and semicolon, whereas after
    // "+FCLASS=0" the semicolon lets E1 follow as its own command. One bad command rejects the
    // whole line: "E1 ^" gives "ERROR", not "E1". Register values end at 255, so "S7=256" fails.
    const Case cases[] = {
        {" S7=30 S0=0 V1 E1 Q1 X1", "S7=30 S0=0 V1 E1 Q1 X1"},
        {"", ""},
        {"e0v0", "E0 V0"},
        {"Z", "Z"},
        {"&F&C1&D2", "&F &C1 &D2"},
        {"&K3 &S0 &W \\N3 %C1 M1 L2 B0 N1 W2 Y0", "&K3 &S0 &W \\N3 %C1 M1 L2 B0 N1 W2 Y0"},
        {"+FCLASS=0;E1", "+ E1"},
        {"DT 555-1234", "D[T555-1234]"},
        {"E1DT555;", "E1 D[T555;]"},
        {"H0A", "H0 A"},
        {"S12?", "S12?"},
        {"S3=13S4=10", "S3=13 S4=10"},
        {"S7=255", "S7=255"},
        {"S7 =30", "S7=30"},
        {"S7", "S7"},
        {"S7?=5", "S7? S=5"},
        {"&V", "&V"},
        {"I3", "I3"},
        // malformed
        {"S7=256", "ERROR"},
        {"S7=", "ERROR"},
        {"S100=1", "ERROR"},
        {"E123456", "ERROR"},
        {"&", "ERROR"},
        {"&1", "ERROR"},
        {"$", "ERROR"},
        {"E1 ^", "ERROR"},
        {"=", "ERROR"},
        {"\x01", "ERROR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kinds(c.line), c.expected) << "line \"" << c.line << "\"";
}

TEST(ModemCommands, ReadsDialStrings) {
    struct Case {
        const char* dial;
        const char* digits;
        bool valid;
        bool redial;
    };
    // Punctuation and dial modifiers are skipped, so "T9,W555@;" leaves 9555, and "*" and "#" are
    // dropped too. An empty string is valid without asking for a redial; "L" asks for one and
    // carries no digits.
    const Case cases[] = {
        {"T5551234", "5551234", true, false},
        {"P555-1234", "5551234", true, false},
        {"T(555) 123-4", "5551234", true, false},
        {"T9,W555@;", "9555", true, false},
        {"!*70,1234#", "701234", true, false},
        {"", "", true, false},
        {"L", "", true, true},
        {"TLOCALHOST", "", false, false},
        {"T555X", "555", false, false},
        {"S=1", "", false, false},
    };
    for (const Case& c : cases) {
        DialRequest r = read_dial_string(c.dial);
        EXPECT_EQ(r.valid, c.valid) << c.dial;
        // Digits and the redial flag are compared for valid strings only, so the "555" in the
        // "T555X" row is never checked.
        if (r.valid) {
            EXPECT_EQ(r.digits, c.digits) << c.dial;
            EXPECT_EQ(r.redial_last, c.redial) << c.dial;
        }
    }
}

TEST(ModemCommands, FormatsResultCodes) {
    // One profile is changed step by step through the whole test, so each check depends on the
    // assignments before it.
    ModemProfile p = ModemProfile::factory();
    EXPECT_EQ(format_result(p, ResultCode::ok), "\r\nOK\r\n");
    EXPECT_EQ(format_result(p, ResultCode::connect, 1200), "\r\nCONNECT 1200\r\n");
    EXPECT_EQ(format_result(p, ResultCode::busy), "\r\nBUSY\r\n");
    // Level 0 drops the speed from CONNECT and reports a busy line as NO CARRIER.
    p.result_level = 0;
    EXPECT_EQ(format_result(p, ResultCode::connect, 1200), "\r\nCONNECT\r\n");
    EXPECT_EQ(format_result(p, ResultCode::busy), "\r\nNO CARRIER\r\n");
    p.result_level = 1;
    EXPECT_EQ(format_result(p, ResultCode::no_dialtone), "\r\nNO CARRIER\r\n");
    p.result_level = 2;
    EXPECT_EQ(format_result(p, ResultCode::no_dialtone), "\r\nNO DIALTONE\r\n");
    EXPECT_EQ(format_result(p, ResultCode::no_answer), "\r\nNO CARRIER\r\n");
    // Level 4 brings back the codes that tell speeds apart: 1200 gives 5, while 300 gives plain 1.
    // Numeric results have no leading line break and end in a single carriage return.
    p.result_level = 4;
    p.verbose = false;
    EXPECT_EQ(format_result(p, ResultCode::ok), "0\r");
    EXPECT_EQ(format_result(p, ResultCode::no_carrier), "3\r");
    EXPECT_EQ(format_result(p, ResultCode::connect, 1200), "5\r");
    EXPECT_EQ(format_result(p, ResultCode::connect, 2400), "10\r");
    EXPECT_EQ(format_result(p, ResultCode::connect, 9600), "12\r");
    EXPECT_EQ(format_result(p, ResultCode::connect, 300), "1\r");
    p.verbose = true;
    // Registers 3 and 4 supply the characters framing a verbose result, in that order on both
    // sides of the text.
    p.s[3] = '!';
    p.s[4] = '~';
    EXPECT_EQ(format_result(p, ResultCode::ok), "!~OK!~");
    // Quiet silences result codes only; information text still comes out, framed by the same two
    // registers.
    p.quiet = true;
    EXPECT_EQ(format_result(p, ResultCode::ok), "");
    EXPECT_EQ(format_info(p, "X"), "!~X!~");
}
