// Runs one transfer over COM1 for the real-peer tests and benchmarks.
//
//   xfer_driver send FILE                  XMODEM send (the receiver picks the mode)
//   xfer_driver receive FILE crc|sum       XMODEM receive
//   xfer_driver capture FILE               text capture
//   xfer_driver psend KEY NAME             the family's protocol KEY ('1', 'Y', 'Z') sends the
//                                          files NAME stands for (a pattern such as *.BIN)
//   xfer_driver preceive KEY [NAME]        it receives (into NAME when the protocol names no
//                                          files; YMODEM and ZMODEM take the sender's names)
//
// The line is COM1 (for example COM1=exec:"rx -X out"), at XFER_RATE bps (default 9600; 115200
// is divisor 1), 8N1. Keys of PC_KEYS reach the transfer (Esc, Ctrl-X, answers to questions).
// Prints "ok=0|1 elapsed_us=N cpu_us=N sleeps=N resumed_from=N" (where the family's last file
// began: non-zero when resumed) and ends with code 0 when the transfer reported success, 1 when
// it reported failure, 2 on a usage or line problem.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/host/keyscript.h"
#include "platform/start.h"
#include "serial/serial.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

using namespace ostrel;

namespace {

uint64_t cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Times the process (all its threads) went to sleep and was woken.
uint64_t sleeps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_nvcsw);
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"xfer_driver", pc::DefaultDisplay::terminal});
    // Transfers poll the keyboard through long waits; no script ends this run for waiting.
    pc::keyscript_watch_always(false);
    if (argc < 3) {
        std::fprintf(stderr, "usage: xfer_driver send|receive|capture FILE [crc|sum] | psend KEY "
                             "NAME | preceive KEY [NAME]\n");
        pc::halt(2);
    }
    std::string action = argv[1];
    const char* rate_text = std::getenv("XFER_RATE");
    uint32_t rate_bps = rate_text ? uint32_t(std::atol(rate_text)) : 9600;

    com_start();
    uint16_t result = 0;
    com_install(1, result);
    if (result != 0) {
        std::fprintf(stderr, "xfer_driver: COM1 install failed (%u)\n", result);
        pc::halt(2);
    }
    // The driver takes the rate as a 16-bit word; 65535 gives divisor 1 (115200 bps).
    com_set_speed(uint16_t(rate_bps > 65535 ? 65535 : rate_bps));
    com_set_format(0, 1);
    com_raise_dtr();
    for (int i = 0; i < 5000 && !com_carrier_detect(); ++i)
        pc::delay_ms(1);
    // A peer that has just been started may throw away what arrives before it is ready, and
    // may greet first; the user would start a transfer after that greeting had been shown.
    const char* settle = std::getenv("XFER_SETTLE_MS");
    // A receiving peer's start request that came meanwhile stays for the sender.
    pc::delay_ms(settle ? uint32_t(std::atol(settle)) : 500);
    if (action == "receive" || action == "preceive") com_clear_receive();

    TransferState state;
    state.file_name = argv[2];
    uint64_t start_us = pc::now_us();
    uint64_t start_cpu = cpu_us();
    uint64_t start_sleeps = sleeps();
    bool ok = false;
    uint64_t resumed_from = 0; // of the family's last file
    if (action == "send") {
        if (pc::file_open(state.file, state.file_name, 128, pc::FileMode::read_only) != 0) {
            std::fprintf(stderr, "xfer_driver: cannot open %s\n", argv[2]);
            pc::halt(2);
        }
        ok = xmodem_send(state);
    } else if (action == "receive") {
        state.crc_mode = argc > 3 && std::strcmp(argv[3], "crc") == 0;
        ok = xmodem_receive(state);
    } else if (action == "capture") {
        ok = text_capture(state);
    } else if (action == "psend" || action == "preceive") {
        const Protocol* protocol = find_protocol(uint8_t(argv[2][0]));
        if (!protocol) {
            std::fprintf(stderr, "xfer_driver: no protocol %s\n", argv[2]);
            pc::halt(2);
        }
        Session session;
        session.protocol = protocol;
        session.upload = action == "psend";
        if (action == "psend") {
            session.files = argc > 3 ? files_for_name(argv[3]) : std::vector<std::string>{};
            if (session.files.empty()) {
                std::fprintf(stderr, "xfer_driver: no file for %s\n", argc > 3 ? argv[3] : "");
                pc::halt(2);
            }
            ok = protocol->send(session);
        } else {
            session.typed_name = argc > 3 ? argv[3] : "";
            ok = protocol->receive(session);
        }
        resumed_from = session.resumed_from;
    } else {
        std::fprintf(stderr, "xfer_driver: unknown action %s\n", action.c_str());
        pc::halt(2);
    }
    uint64_t elapsed = pc::now_us() - start_us;
    // Let the last bytes leave the UART before the line goes.
    pc::delay_ms(50);
    std::printf("ok=%d elapsed_us=%llu cpu_us=%llu sleeps=%llu resumed_from=%llu\n", ok ? 1 : 0,
                (unsigned long long)elapsed, (unsigned long long)(cpu_us() - start_cpu),
                (unsigned long long)(sleeps() - start_sleeps), (unsigned long long)resumed_from);
    std::fflush(stdout);
    com_deinstall();
    pc::halt(ok ? 0 : 1);
}
