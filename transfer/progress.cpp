// The progress of a transfer of the family on rows 10 to 13 of the transfer window.
#include <cstdio>

#include "platform/clock.h"
#include "platform/session_log.h"
#include "platform/wintt.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// Keeps the figures of the file in transfer in the Session and draws them in the transfer window.
// progress_begin has to come first for each file, since it stamps the start time that
// show_progress divides by; session_file_ends then logs the final byte count.
constexpr uint8_t blue = 1, yellow = 14;
constexpr int first_row = 10, last_row = 13, text_column = 25, text_width = 36;
constexpr uint64_t redraw_us = 100'000;

void progress_line(int row, const std::string& text) {
    // Cut or padded to exactly 36 columns, so a shorter text wipes the rest of a longer one drawn
    // before.
    std::string shown = text.substr(0, text_width);
    shown.resize(text_width, ' ');
    message_at(text_column, row, shown);
}

std::string minutes_seconds(uint64_t seconds) {
    char text[32];
    // Minutes are not carried into hours: 3725 seconds show as 62:05.
    std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(seconds / 60),
                  (unsigned long long)(seconds % 60));
    return text;
}

} // namespace

void progress_begin(Session& session, std::string_view name, uint64_t total) {
    session.file_name = name;
    session.bytes_total = total;
    session.bytes_done = 0;
    session.started_us = pc::now_us();
    // Forced, because the last file's final drawing may be less than 100 ms old. The error count
    // is not reset, as it runs over the whole transfer.
    show_progress(session, true);
}

void show_progress(Session& session, bool force) {
    uint64_t now = pc::now_us();
    // A skipped call leaves the old figures on screen, so final ones need force.
    if (!force && now - session.shown_us < redraw_us) return;
    session.shown_us = now;
    uint64_t elapsed = now - session.started_us;
    // The average since the file began. Multiplying first keeps the fraction: 50,000 bytes in
    // 2,000,000 us give 25,000 B/s.
    uint64_t rate = elapsed > 0 ? session.bytes_done * 1'000'000 / elapsed : 0;
    char text[96];
    progress_line(first_row, "File: " + session.file_name);
    if (session.bytes_total > 0)
        std::snprintf(text, sizeof text, "Bytes: %llu of %llu",
                      (unsigned long long)session.bytes_done,
                      (unsigned long long)session.bytes_total);
    else
        std::snprintf(text, sizeof text, "Bytes: %llu", (unsigned long long)session.bytes_done);
    progress_line(first_row + 1, text);
    std::snprintf(text, sizeof text, "Rate: %llu B/s  Errors: %u", (unsigned long long)rate,
                  session.errors);
    progress_line(first_row + 2, text);
    std::string left = "--:--";
    // Tested first so that the unsigned subtraction below cannot wrap. That division rounds up:
    // 1,000 bytes left at 300 B/s show as 0:04. With no total or a rate of 0 the dashes stay.
    if (session.bytes_total > 0 && session.bytes_done >= session.bytes_total)
        left = minutes_seconds(0);
    else if (session.bytes_total > 0 && rate > 0)
        left = minutes_seconds((session.bytes_total - session.bytes_done + rate - 1) / rate);
    progress_line(last_row, "Time left: " + left);
}

void clear_progress() {
    std::string blanks(60 - 23 + 1, ' ');
    for (int row = first_row; row <= last_row; ++row)
        message_at(23, row, blanks);
}

void session_file_ends(Session& session, bool ok) {
    std::string protocol = session.protocol ? session.protocol->name : "";
    for (char& c : protocol)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // ok is tested before cancelled, so a file that got through whole is logged as completed even
    // if the session was cancelled.
    pc::session_log_transfer(protocol, session.upload ? "send" : "receive", session.file_name,
                             session.bytes_done,
                             ok                  ? "completed"
                             : session.cancelled ? "cancelled"
                                                 : "failed");
    ++session.files_logged;
}

void show_mode_text(std::string_view text) {
    std::string shown(text.substr(0, 13));
    pc::write_at(59 - int(shown.size()), 8, yellow, blue, shown);
}

} // namespace ostrel
