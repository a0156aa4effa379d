// The session log (session_log.h).
#include "platform/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/core/host_notice.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_text.h"
#include "platform/video.h"

namespace pc {
namespace {

FILE* log_file = nullptr;
std::string pending;    // the received line not yet ended, in UTF-8
bool line_open = false; // pending holds a started line (it may be empty text)
bool cr_held = false;   // a CR came last: dropped if an LF follows, else written as ^M
uint64_t line_start_us = 0;
// Wall time and platform clock when the log was opened: stamps follow the platform clock from
// there, so a run on the virtual clock gets the times it would have had.
int64_t wall_origin_ms = 0;
uint64_t clock_origin_us = 0;

void take_origin() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    wall_origin_ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    clock_origin_us = now_us();
}

std::string stamp(uint64_t when_us) {
    int64_t ms = wall_origin_ms + int64_t(when_us - clock_origin_us) / 1000;
    time_t seconds = time_t(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%s", date, int(ms % 1000), zone, zone + 3);
    return text;
}

// Writes one stamped line; a write that fails is told and the log stops there.
void write_line(uint64_t when_us, const std::string& text) {
    std::string out = stamp(when_us) + " " + text + "\n";
    std::fwrite(out.data(), 1, out.size(), log_file);
    if (std::fflush(log_file) == 0 && !std::ferror(log_file)) return;
    int err = errno;
    std::fclose(log_file);
    log_file = nullptr;
    host_notice(std::string("the session log (PC_SESSION_LOG) could not be written: ") +
                std::strerror(err) + "; it stops here");
}

// Code page 437 as UTF-8; control characters stay as they are until the line is written.
void append_shown(uint8_t byte) {
    if (byte < 0x20 || byte == 0x7F)
        pending += char(byte);
    else
        append_utf8(pending, cp437_unicode(byte));
}

void end_line() {
    if (!line_open) return;
    if (cr_held) append_shown('\r');
    cr_held = false;
    write_line(line_start_us, visible_text(pending));
    pending.clear();
    line_open = false;
}

void close_log() {
    if (!log_file) return;
    end_line();
    std::fclose(log_file);
    log_file = nullptr;
}

exit_procedure previous_exit = nullptr;

// In the exit chain: the last line is written however the program ends.
void session_log_exit() {
    close_log();
    exit_proc = previous_exit;
}

} // namespace

bool session_log_open(const std::string& path, std::string* error) {
    std::string why;
    FILE* f = host_file_append_stream(path, &why);
    if (!f) {
        *error = "cannot write the session log " + path + " (PC_SESSION_LOG): " + why;
        return false;
    }
    if (log_file) {
        std::fclose(log_file);
    } else {
        previous_exit = exit_proc;
        exit_proc = session_log_exit;
    }
    log_file = f;
    take_origin();
    return true;
}

void session_log_received(uint8_t byte) {
    if (!log_file) return;
    if (!line_open) {
        line_open = true;
        line_start_us = now_us();
    }
    if (byte == '\n') {
        cr_held = false;
        end_line();
        return;
    }
    if (cr_held) append_shown('\r');
    cr_held = byte == '\r';
    if (!cr_held) append_shown(byte);
}

void session_log_transfer(std::string_view protocol, std::string_view direction,
                          std::string_view file, uint64_t bytes, std::string_view outcome) {
    if (!log_file) return;
    end_line();
    std::string text = "transfer " + std::string(protocol) + " " + std::string(direction) + " " +
                       std::string(file) + ": " + std::to_string(bytes) + " bytes, " +
                       std::string(outcome);
    // A name a remote sender gave may hold anything: its control characters are made visible.
    write_line(now_us(), visible_text(text));
}

} // namespace pc
