// The modem on the virtual clock: command mode, result codes, guard times, S7 and the echo
// service (no network needed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "modem_harness.h"

using namespace pc;

namespace {

// Drives a modem through a harness that types characters at it, lets virtual time pass and
// collects what it answers. The fixture switches to the virtual clock before a test body builds
// its harness, so guard times, rings and dial waits can be measured exactly. Tests empty the
// collected output with take() before the step they check, because they mostly compare whole
// answers. Dialling 1234 reaches the echo service without a socket; the garbage and ringing tests
// use real loopback sockets.
class ModemTiming : public ::testing::Test {
  protected:
    void SetUp() override { clock_select_virtual(true); }
};

constexpr const char* init = "AT S7=30 S0=0 V1 E1 Q1 X1\r";

} // namespace

TEST_F(ModemTiming, InitStringQuietAndNot) {
    ModemHarness h;
    h.type(init, 5000);
    h.pass_ms(500);
    EXPECT_EQ(h.take(), init); // the echo only: Q1 answers nothing
    EXPECT_EQ(h.modem->profile().s[7], 30);

    // A second modem gets the same line with Q0, so the missing OK above is down to Q1 and not to
    // a rejected command.
    ModemHarness loud;
    std::string q0 = "AT S7=30 S0=0 V1 E1 Q0 X1\r";
    loud.type(q0, 5000);
    EXPECT_EQ(loud.take(), q0 + "\r\nOK\r\n");
    // Echo is still on while this line is typed, so it comes back once; the next AT shows that it
    // is off.
    loud.type("ATE0\r");
    EXPECT_EQ(loud.take(), "ATE0\r\r\nOK\r\n");
    loud.type("AT\r");
    EXPECT_EQ(loud.take(), "\r\nOK\r\n");
}

TEST_F(ModemTiming, CommandsAndResultCodes) {
    ModemHarness h;
    h.type("ATE0\r");
    h.take();
    struct Case {
        const char* typed;
        const char* answer;
    };
    // The order matters: one modem runs all the cases and keeps its registers and modes between
    // them. S7=45 from the third case is what the later S7? reads as 045, Q1 holds until ATQ0, and
    // S3=33 makes '!' the line end until S3=13 is set again. A case put in between inherits
    // whatever is in force there.
    const Case cases[] = {
        {"AT\r", "\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"AT S7=45 S7?\r", "\r\n045\r\n\r\nOK\r\n"},
        {"ATS12?\r", "\r\n050\r\n\r\nOK\r\n"},
        {"ATS0=2S0?\r", "\r\n002\r\n\r\nOK\r\n"},
        {"AT&K3&S0&W\\N3%C1M1L2B0N1W2Y0&Q5+FCLASS=0\r", "\r\nOK\r\n"},
        {"ATQ\r", "\r\nOK\r\n"},
        {"ATX5\r", "\r\nERROR\r\n"},
        {"ATE2\r", "\r\nERROR\r\n"},
        {"AT&D4\r", "\r\nERROR\r\n"},
        {"ATS7=300\r", "\r\nERROR\r\n"},
        {"ATJUNK$\r", "\r\nERROR\r\n"},
        {"ATO\r", "\r\nNO CARRIER\r\n"},
        {"ATDTLOCALHOST\r", "\r\nERROR\r\n"},
        {"ATI\r", "\r\nPCSUITE BUILT-IN MODEM\r\n\r\nOK\r\n"},
        {"ATQ1S7?Q0\r", "\r\n045\r\n\r\nOK\r\n"}, // Q1 silences results, not answers
        {"ATQ1S7?\r", "\r\n045\r\n"},
        {"ATQ0\r", "\r\nOK\r\n"},
        {"ATV0\r", "0\r"},
        {"AT\r", "0\r"},
        {"AT$\r", "4\r"},
        {"ATV1\r", "\r\nOK\r\n"},
        {"A/", "\r\nOK\r\n"},
        {"ATS3=33\r", "!\nOK!\n"}, // the CR ends this line; now '!' ends lines
        {"AT!", "!\nOK!\n"},
        {"ATS4=126!", "!~OK!~"},
        {"ATS3=13S4=10!", "\r\nOK\r\n"},
        {"ATS5=35\r", "\r\nOK\r\n"},
        {"ATE9#0\r", "\r\nOK\r\n"}, // '#' (S5) erased the 9
        {"ATE0\r", "\r\nOK\r\n"},
        {"ATZ\r", "\r\nOK\r\n"}, // echo back on after Z
        {"AT\r", "AT\r\r\nOK\r\n"},
    };
    for (const Case& c : cases) {
        h.type(c.typed);
        // Time for the whole answer to arrive, so that none of it is counted against the next
        // case.
        h.pass_ms(50);
        EXPECT_EQ(h.take(), c.answer) << "typed " << c.typed;
    }
}

TEST_F(ModemTiming, EchoServiceEscapeAndReturn) {
    ModemHarness h;
    h.type("ATE0\r");
    h.take();
    // The second carriage return comes straight after the dial line and must not count as a key
    // that abandons the call.
    h.type("ATDT1234\r\r");
    EXPECT_FALSE(h.carrier());
    h.pass_ms(500);
    EXPECT_EQ(h.take(), "");
    ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 2'000'000));
    EXPECT_TRUE(h.carrier());
    h.pass_ms(100);
    std::string greeting = h.take();
    EXPECT_NE(greeting.find("echo service"), std::string::npos) << greeting;
    // wait_for leaves the text it found in place, so take() still starts with the CONNECT line;
    // position 0 means nothing came before it.
    EXPECT_EQ(greeting.find("\r\nCONNECT 1200\r\n"), 0u);

    h.type("hello\r");
    h.pass_ms(50);
    // The echo service answers a carriage return with CR LF.
    EXPECT_EQ(h.take(), "hello\r\n");

    // "+++" without the guard time before it is data.
    h.type("x+++");
    // Longer than the guard time of 50/50 s = 1 s, so the pause after is long enough and it is the
    // 'x' right before the '+' that prevents the escape.
    h.pass_ms(1500);
    EXPECT_EQ(h.take(), "x+++");
    EXPECT_TRUE(h.modem->on_line());

    // With a guard time on both sides it escapes; the call stays.
    h.pass_ms(1100);
    // Gaps of 20 ms keep the three '+' well inside one guard time.
    h.type("+++", 20000);
    // 900 ms is short of the 1 s guard time; the 200 ms below bring it to 1100 ms and past it.
    h.pass_ms(900);
    EXPECT_TRUE(h.modem->on_line()); // the guard time after is not over yet
    h.pass_ms(200);
    EXPECT_FALSE(h.modem->on_line());
    EXPECT_EQ(h.take(), "+++\r\nOK\r\n"); // the three '+' went to the far end, then OK
    EXPECT_TRUE(h.carrier());
    EXPECT_TRUE(h.modem->in_call());

    // A command is carried out while the call is held, and ATO then takes up the same call with a
    // new CONNECT.
    h.type("ATS7?\r");
    EXPECT_EQ(h.take(), "\r\n050\r\n\r\nOK\r\n");
    h.type("ATO\r");
    EXPECT_EQ(h.take(), "\r\nCONNECT 1200\r\n");
    h.type("back");
    h.pass_ms(50);
    EXPECT_EQ(h.take(), "back");

    // A fourth '+' cancels the escape.
    h.pass_ms(1100);
    h.type("++++", 20000);
    h.pass_ms(1500);
    EXPECT_TRUE(h.modem->on_line());
    EXPECT_EQ(h.take(), "++++");

    // S12 changes the guard time: 10/50 s.
    h.pass_ms(1100);
    h.type("+++", 20000);
    h.pass_ms(1100);
    h.take();
    // S12=10 makes the guard time 10/50 s = 200 ms, so 250 ms on either side is now enough. The O
    // in the same line goes back on line at once.
    h.type("ATS12=10O\r");
    h.take();
    h.pass_ms(250);
    h.type("+++", 20000);
    h.pass_ms(250);
    EXPECT_FALSE(h.modem->on_line());
    EXPECT_EQ(h.take(), "+++\r\nOK\r\n");

    h.type("ATH\r");
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
    // ATH ends the held call with OK alone, without NO CARRIER.
    EXPECT_FALSE(h.carrier());
    EXPECT_FALSE(h.modem->in_call());
}

TEST_F(ModemTiming, UnknownNumberWaitsThenNoCarrier) {
    ModemHarness h;
    h.type("ATE0\r");
    h.take();
    uint64_t start = now_us();
    h.type("ATDT5550000\r\r");
    ASSERT_TRUE(h.wait_for("NO CARRIER", 60'000'000));
    uint64_t waited = now_us() - start;
    EXPECT_GE(waited, 5'000'000u);
    EXPECT_LE(waited, 30'000'000u);
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(h.carrier());
    // A number that is in no phone book must not cause a network connection.
    EXPECT_EQ(h.modem->network_dials(), 0);

    // Within S7 when S7 is shorter.
    h.type("ATS7=3\r");
    h.take();
    // Taken before the typing, so the span measured is about 0.13 s + 3 s = 3.13 s, inside the
    // limits of 2.9 and 3.2 s.
    start = now_us();
    h.type("ATDP 9,555-0000\r");
    ASSERT_TRUE(h.wait_for("NO CARRIER", 60'000'000));
    EXPECT_LE(now_us() - start, 3'200'000u); // typing the line takes 0.13 s
    EXPECT_GE(now_us() - start, 2'900'000u);
}

TEST_F(ModemTiming, KeyDuringDialAbandonsTheCall) {
    ModemHarness h;
    h.type("ATE0\r");
    h.take();
    h.type("ATDT1234\r");
    // Still dialling: the echo service has not answered yet at this point.
    h.pass_ms(600);
    h.type("x");
    h.pass_ms(50);
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    // Long enough for the abandoned call to have connected if it were still under way.
    h.pass_ms(2000);
    EXPECT_FALSE(h.carrier());
    EXPECT_EQ(h.take(), "");
    h.type("AT\r");
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
}

TEST_F(ModemTiming, DtrDropHangsUpAsAmpersandDSays) {
    ModemHarness h;
    h.type("ATE0\r");
    h.take();
    // The modem must be in command mode with echo off when this is called. A failed ASSERT leaves
    // just the lambda, not the test around it.
    auto call = [&] {
        h.type("ATDT1234\r");
        ASSERT_TRUE(h.wait_for("CONNECT", 3'000'000));
        h.pass_ms(100);
        h.take();
        ASSERT_TRUE(h.carrier());
    };
    call();
    h.modem->set_dtr(false);
    h.pass_ms(10);
    EXPECT_FALSE(h.carrier());
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    h.modem->set_dtr(true);

    // With &D0 the modem ignores DTR, so the same drop leaves the call up and on line.
    h.type("AT&D0\r");
    h.take();
    call();
    h.modem->set_dtr(false);
    h.pass_ms(10);
    h.modem->set_dtr(true);
    EXPECT_TRUE(h.carrier());
    EXPECT_TRUE(h.modem->on_line());
    // The call survived the drop, so the escape sequence is needed to get back to command mode for
    // the next setting.
    h.pass_ms(1100);
    h.type("+++", 20000);
    h.pass_ms(1100);
    h.take();

    // &D1 makes a DTR drop act like the escape: command mode and OK, with the call kept.
    h.type("AT&D1O\r");
    h.take();
    h.modem->set_dtr(false);
    h.pass_ms(10);
    h.modem->set_dtr(true);
    EXPECT_TRUE(h.carrier());
    EXPECT_FALSE(h.modem->on_line());
    EXPECT_EQ(h.take(), "\r\nOK\r\n");

    h.type("AT&D2&C0H\r");
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
    EXPECT_TRUE(h.carrier()); // &C0: carrier detect always on
    // The H above has already ended the call, so carrier falls as soon as it follows the real
    // state again.
    h.type("AT&C1\r");
    h.pass_ms(10);
    EXPECT_FALSE(h.carrier());
}

TEST_F(ModemTiming, ResultLevelsAndNumericConnect) {
    ModemHarness h(ModemSettings{}, 2400);
    h.type("ATE0X0\r");
    h.take();
    h.type("ATD1234\r");
    // X0 leaves the speed out of CONNECT, even at 2400.
    ASSERT_TRUE(h.wait_for("\r\nCONNECT\r\n", 3'000'000));
    h.pass_ms(1100);
    h.type("+++", 20000);
    h.pass_ms(1100);
    h.take();
    h.type("ATX1V0O\r");
    // With V0 the result is a number and a carriage return, with no line feed: 10 stands for
    // CONNECT 2400, and 3 below for NO CARRIER.
    EXPECT_EQ(h.take(), "10\r");
    h.modem->set_dtr(false);
    h.pass_ms(10);
    EXPECT_EQ(h.take(), "3\r");
}

// Brings the modem back to command mode with factory settings, whatever garbage did.
static void recover(ModemHarness& h) {
    // Ends a half-typed command or abandons a dial; on line it is just one more data byte.
    h.type("\r");
    if (h.modem->on_line()) {
        h.pass_ms(1100);
        h.type("+++", 20000);
        h.pass_ms(1100);
    }
    // This drop works as the current &D says, and random input may have set &D0. That is why DTR
    // is dropped again after &F.
    h.modem->set_dtr(false);
    h.modem->set_dtr(true);
    h.pass_ms(60'000); // any dial or answer attempt has ended by now
    h.type("\rATH&F\r");
    h.modem->set_dtr(false); // &D2 after &F: hangs up whatever is left
    h.modem->set_dtr(true);
    h.pass_ms(100);
    h.take();
}

TEST_F(ModemTiming, GarbageNeverCrashesHangsOrDials) {
    ModemHarness h;
    // The one number in the book leads to a socket of the test's own, to count the calls.
    int book_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname reads it back for the
    // phone book entry.
    ASSERT_EQ(bind(book_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Calls wait in this queue until count_calls takes them, so it must hold those of a whole
    // round.
    ASSERT_EQ(listen(book_fd, 1000), 0);
    socklen_t at_length = sizeof at;
    getsockname(book_fd, reinterpret_cast<sockaddr*>(&at), &at_length);
    h.modem->phone_book().load_text("777 127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "\n",
                                    nullptr);
    int calls = 0;
    auto count_calls = [&] {
        // The listening socket does not block, so accept returns -1 once the queue is empty and
        // the loop ends.
        for (int fd; (fd = accept(book_fd, nullptr, nullptr)) >= 0; ++calls)
            close(fd);
    };
    // A fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    // Random bytes.
    for (int chunk = 0; chunk < 40; ++chunk) {
        for (int i = 0; i < 500; ++i)
            h.modem->write(static_cast<uint8_t>(random() & 0xFF));
        h.pass_ms(50);
        recover(h);
        count_calls();
    }
    // Random sequences of real commands (S3, S4, S5 left alone so that recovery works).
    const char* words[] = {"AT",  "at",  "A/",   "D", "T",   "P",  "1234", "5",    "777",  ",",
                           ";",   "\r",  "+++",  "+", "E0",  "E1", "Q1",   "V0",   "X0",   "X4",
                           "S7=", "S0=", "S12=", "1", "255", "?",  "=",    "Z",    "&F",   "&D",
                           "&C",  "O",   "H",    "A", "I",   "&V", " ",    "\x08", "\xff", "\x00"};
    for (int round = 0; round < 30; ++round) {
        for (int i = 0; i < 200; ++i) {
            const char* w = words[random() % (sizeof words / sizeof *words)];
            // The "\x00" word looks empty as a C string, so it is replaced by a string holding one
            // NUL; otherwise nothing would be typed.
            std::string word = *w ? w : std::string(1, '\0');
            // About one word in three is typed with gaps of 1.2 s, longer than the default guard
            // time, so that random input meets the timing rules too.
            h.type(word, random() % 3 == 0 ? 1'200'000 : 1000);
        }
        recover(h);
        count_calls();
    }
    h.type("AT\r");
    EXPECT_EQ(h.take(), "AT\r\r\nOK\r\n");
    h.type("ATE0\r");
    h.take();

    // 10,002 characters are far over the limit of 255 for a line; the answer is one ERROR, not
    // part of the line carried out.
    std::string long_line = "AT" + std::string(10000, 'E');
    h.type(long_line + "\r", 100);
    EXPECT_EQ(h.take(), "\r\nERROR\r\n");
    h.type("AT" + std::string(10000, '5'), 100); // unterminated, then ended late
    // Two backspaces do not bring an overlong line back into range, so it still ends in ERROR.
    h.type("\x08\x08\r");
    EXPECT_EQ(h.take(), "\r\nERROR\r\n");
    h.type("ATD" + std::string(300, '7') + "\r", 100);
    EXPECT_EQ(h.take(), "\r\nERROR\r\n");
    h.type("AT" + std::string(253, ' ') + "\r", 100); // exactly 255 with "AT": accepted
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
    h.type("AT\r");
    EXPECT_EQ(h.take(), "\r\nOK\r\n");
    // The network saw only calls to the phone book's number.
    count_calls();
    EXPECT_EQ(calls, h.modem->network_dials());
    close(book_fd);
}

TEST_F(ModemTiming, RingsEverySixSecondsAndAnswersOnS0) {
    ModemSettings settings;
    // Port 0 asks for a free port; listen_port() tells which one it became.
    settings.listen = "127.0.0.1:0";
    ModemHarness h(settings);
    ASSERT_NE(h.modem->listen_port(), 0);
    h.type("ATE0S0=3\r");
    h.take();

    int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(h.modem->listen_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Sent before the modem answers, so the bytes have to be held back until after CONNECT.
    ASSERT_EQ(write(caller, "early", 5), 5);

    ASSERT_TRUE(h.wait_for("RING", 1'000'000));
    uint64_t first = now_us();
    EXPECT_TRUE(h.modem->modem_lines().ri);
    // The ring indicator goes off about 2 s into the 6 s ring cycle.
    h.pass_ms(2100);
    EXPECT_FALSE(h.modem->modem_lines().ri);
    EXPECT_EQ(h.take(), "\r\nRING\r\n");
    ASSERT_TRUE(h.wait_for("RING", 5'000'000));
    uint64_t second = now_us();
    EXPECT_NEAR(static_cast<double>(second - first), 6e6, 1e5);
    h.type("ATS1?\r");
    // S1 counts the rings, two so far; the first RING was already taken, so just the second stands
    // before the answer.
    EXPECT_EQ(h.take(), "\r\nRING\r\n\r\n002\r\n\r\nOK\r\n");
    ASSERT_TRUE(h.wait_for("CONNECT 1200", 8'000'000)); // third ring answers
    EXPECT_TRUE(h.carrier());
    ASSERT_TRUE(h.wait_for("early", 1'000'000));
    // received still holds the text from the third ring on, which proves the order: RING, CONNECT,
    // then the caller's early bytes.
    EXPECT_NE(h.received.find("\r\nRING\r\n\r\nCONNECT 1200\r\nearly"), std::string::npos)
        << h.received;
    close(caller);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 1'000'000));
    EXPECT_FALSE(h.carrier());
}
