// Pure pieces of ostrel: the settings record, texts, dial command, COMSPEC lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "terminal/config.h"
#include "terminal/ostrel.h"

using namespace ostrel;

// Checks pure functions on fixed inputs, with no serial line or screen involved. The first three
// tests pin the 79-byte settings record in both directions; the others compare generated or
// looked-up text with literals. Numbers wider than a byte are stored low byte first: speed 1200 is
// 0x04B0, so bytes 2 and 3 are B0 04.
TEST(ConfigRecord, DefaultsEncodeToTheKnownBytes) {
    ConfigRecord r = encode_config(TerminalConfig{});
    const std::string text = "AT S7=30 S0=0 V1 E1 Q1 X1m";
    ASSERT_EQ(r.size(), 79u);
    EXPECT_EQ(r[0], 0x01);
    EXPECT_EQ(r[1], 0x00);
    EXPECT_EQ(r[2], 0xB0);
    EXPECT_EQ(r[3], 0x04);
    EXPECT_EQ(r[4], 0x08);
    EXPECT_EQ(r[5], 0x00);
    EXPECT_EQ(r[6], 0x01);
    EXPECT_EQ(r[7], 'N');
    EXPECT_EQ(r[8], 26);
    // Byte 8 counts the text that starts at byte 9: 26 characters end at byte 34, and the 44 bytes
    // left must be zero.
    EXPECT_EQ(std::string(r.begin() + 9, r.begin() + 35), text);
    for (size_t i = 35; i < 79; ++i)
        EXPECT_EQ(r[i], 0) << i;
}

TEST(ConfigRecord, RoundTripsEveryField) {
    TerminalConfig c;
    c.port = 4;
    c.speed = 9600;
    c.data_bits = 7;
    c.stop_bits = 2;
    c.parity = 'E';
    c.init_string = std::string(70, 'Z');
    TerminalConfig d = decode_config(encode_config(c));
    EXPECT_EQ(d.port, 4);
    EXPECT_EQ(d.speed, 9600);
    EXPECT_EQ(d.data_bits, 7);
    EXPECT_EQ(d.stop_bits, 2);
    EXPECT_EQ(d.parity, 'E');
    EXPECT_EQ(d.init_string, c.init_string);
}

TEST(ConfigRecord, OversizedLengthByteIsCutToTheRecord) {
    ConfigRecord r = encode_config(TerminalConfig{});
    // The text area is 79 - 9 = 70 bytes, so a length of 255 taken as given would run past the
    // record.
    r[8] = 255;
    EXPECT_EQ(decode_config(r).init_string.size(), 70u);
    TerminalConfig c;
    c.init_string = std::string(100, 'x');
    EXPECT_EQ(encode_config(c)[8], 70);
}

// Short values are padded on the right to four characters; five-digit speeds stay whole.
TEST(SpeedText, OfferedAndOtherValues) {
    const std::pair<uint16_t, const char*> cases[] = {
        {300, "300 "}, {1200, "1200"}, {2400, "2400"},   {9600, "9600"},
        {0, "0   "},   {110, "110 "},  {19200, "19200"}, {65535, "65535"}};
    for (auto [speed, text] : cases)
        EXPECT_EQ(speed_text(speed), text) << speed;
}

TEST(ModemInit, LowerCaseMBecomesCarriageReturn) {
    EXPECT_EQ(modem_init_bytes("AT S7=30 S0=0 V1 E1 Q1 X1m"), "AT S7=30 S0=0 V1 E1 Q1 X1\r");
    EXPECT_EQ(modem_init_bytes("ATZ"), "ATZ");
    // An m in the middle is replaced too, while the capital M of ATM1 stays.
    EXPECT_EQ(modem_init_bytes("ATM1mATDTm"), "ATM1\rATDT\r");
    EXPECT_EQ(modem_init_bytes(""), "");
}

// Letters, blanks, # and * drop out with the punctuation; an empty number still gives the prefix
// and its carriage return.
TEST(DialCommand, KeepsOnlyTheDigits) {
    EXPECT_EQ(dial_command("ATDT", "555-1234"), "ATDT5551234\r");
    EXPECT_EQ(dial_command("ATDP", ""), "ATDP\r");
    EXPECT_EQ(dial_command("ATDT", "(0)12 ;x9#*"), "ATDT0129\r");
}

TEST(InstallErrors, TextForEachCode) {
    EXPECT_EQ(install_error_text(1, 7), "Invalid port number: 7");
    EXPECT_EQ(install_error_text(2, 3), "No hardware for port 3");
    EXPECT_EQ(install_error_text(3, 1), "Driver already installed");
    EXPECT_EQ(install_error_text(9, 1), "Unexpected com_install error 9\r\n");
}

TEST(StatusBar, SeventyNineCharactersWithSeparators) {
    EXPECT_EQ(status_bar_text.size(), 79u);
    EXPECT_EQ(std::count(status_bar_text.begin(), status_bar_text.end(), '\xB3'), 8);
    EXPECT_EQ(status_bar_text.substr(0, 9), " F1-Help ");
    EXPECT_EQ(status_bar_text.substr(71), " 9-Quit ");
}

TEST(Comspec, FoundOnlyUnderItsExactName) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, which separate the entries; an empty entry ends the
    // block.
    EXPECT_EQ(find_comspec("PATH=/bin\0COMSPEC=/bin/sh\0\0"s), "/bin/sh");
    EXPECT_EQ(find_comspec("comspec=/bin/sh\0\0"s), "");
    EXPECT_EQ(find_comspec("COMSPECX=/a\0COMSPEC=/b\0\0"s), "/b");
    EXPECT_EQ(find_comspec("\0COMSPEC=/b\0\0"s), ""); // empty block
    EXPECT_EQ(find_comspec("NOEQUALS\0COMSPEC=/c\0\0"s), "/c");
    EXPECT_EQ(find_comspec("COMSPEC=\0\0"s), "");
    EXPECT_EQ(find_comspec("COMSPEC=/x"s), "/x"); // a block without its end is still read safely
    // A slash and 254 letters make 255, the longest value returned; one letter more gives an empty
    // result, not a cut one.
    EXPECT_EQ(find_comspec("COMSPEC=/" + std::string(254, 'a') + "\0\0"s).size(), 255u);
    EXPECT_EQ(find_comspec("COMSPEC=/" + std::string(255, 'a') + "\0\0"s), "");
}
