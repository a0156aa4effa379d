// Key scripts (PC_KEYS) and screen snapshots (PC_SCREEN): parsing, running the tokens on the
// clock (a timer for the next <wait>, the program's looks at an empty buffer for the rest), and
// the end of a run whose script is used up while the program keeps waiting for a key.
#include "platform/core/keyscript.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_text.h"
#include "platform/idle.h"
#include "platform/keys.h"
#include "platform/png.h"
#include "platform/video.h"

namespace pc {
namespace {

constexpr uint64_t key_wait_limit_us = 10'000'000;
constexpr int stuck_exit_code = 124;

struct Token {
    enum Kind { key, brk, wait, snap } kind;
    uint16_t word = 0;
    uint64_t wait_ms = 0;
};

std::vector<Token> tokens;
size_t next_token = 0;
bool loaded = false;
bool watch_always = false;
uint64_t key_due_us = 0; // the next token does not run before this time
bool after_key = true;   // the last token done was a key (or the script has just begun)
// Brings the script back when its next token's time comes (key_due_us).
Timer step_timer;
uint64_t step_timer_due = 0;
uint64_t empty_since_us = UINT64_MAX;
std::string screen_file;
int screen_kept = -1; // a device or FIFO, open for the run
int png_count = 0;
bool final_done = false;

// Parses the inside of <...>. Returns false with a message (without the line) in *why.
bool parse_tag(std::string_view tag, Token* out, std::string* why) {
    if (tag.size() > 4 && pc::same_key_name(tag.substr(0, 4), "wait") && tag[4] == ' ') {
        std::string_view n = tag.substr(5);
        while (!n.empty() && n.front() == ' ')
            n.remove_prefix(1);
        while (!n.empty() && n.back() == ' ')
            n.remove_suffix(1);
        if (n.empty() || n.size() > 9) {
            *why = "<wait N> needs a number of milliseconds (up to 9 digits)";
            return false;
        }
        uint64_t ms = 0;
        for (char c : n) {
            if (c < '0' || c > '9') {
                *why = "<wait N> needs a number of milliseconds, not \"" + std::string(n) + "\"";
                return false;
            }
            ms = ms * 10 + uint64_t(c - '0');
        }
        *out = Token{Token::wait, 0, ms};
        return true;
    }
    if (pc::same_key_name(tag, "snap")) {
        *out = Token{Token::snap};
        return true;
    }
    if (pc::same_key_name(tag, "Break")) {
        *out = Token{Token::brk};
        return true;
    }
    if (auto word = key_for_name(tag)) {
        *out = Token{Token::key, *word};
        return true;
    }
    *why = "unknown key <" + std::string(tag) + ">";
    return false;
}

void write_text_snapshot() {
    const uint8_t* mem = video_memory();
    std::string out;
    out.reserve(size_t(text_rows) * (text_columns + 1) * 3);
    for (int r = 0; r < text_rows; ++r) {
        for (int c = 0; c < text_columns; ++c) {
            append_utf8(out, cp437_unicode(mem[(r * text_columns + c) * 2]));
        }
        out += '\n';
    }
    std::string why;
    if (!host_file_append_text(screen_file, screen_kept, out, &why))
        std::fprintf(stderr, "snapshot: cannot write the screen file %s: %s\n",
                     visible_text(screen_file).c_str(), why.c_str());
}

void write_picture_snapshot() {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03d.png", ++png_count);
    std::string path = screen_file + suffix;
    std::string error;
    if (!png_write(path, render_picture(), &error))
        std::fprintf(stderr, "snapshot %s: %s\n", visible_text(path).c_str(),
                     visible_text(error).c_str());
}

void step(bool at_look);

} // namespace

bool keyscript_load(std::string_view text, std::string* error) {
    std::vector<Token> parsed;
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\n') {
            ++line;
            continue;
        }
        if (ch == '\r') continue;
        if (ch != '<') {
            parsed.push_back(Token{Token::key, key_for_char(static_cast<uint8_t>(ch))});
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '<') {
            parsed.push_back(Token{Token::key, key_for_char('<')});
            ++i;
            continue;
        }
        size_t close = text.find_first_of(">\n", i + 1);
        if (close == std::string_view::npos || text[close] != '>') {
            if (error)
                *error = "line " + std::to_string(line) + ": '<' without '>' (write << for a '<')";
            return false;
        }
        Token t{Token::key};
        std::string why;
        if (!parse_tag(text.substr(i + 1, close - i - 1), &t, &why)) {
            if (error) *error = "line " + std::to_string(line) + ": " + why;
            return false;
        }
        parsed.push_back(t);
        i = close;
    }
    tokens = std::move(parsed);
    next_token = 0;
    key_due_us = now_us();
    after_key = true;
    step_timer.cancel();
    empty_since_us = UINT64_MAX;
    loaded = true;
    // A wait at the start counts from now, whatever the program does first.
    step(false);
    return true;
}

bool keyscript_active() {
    return loaded;
}

namespace {

// The keyboard buffer as the script sees it: a key goes in only when it is empty.
bool buffer_empty() {
    return bda_read16(bda_kb_head) == bda_read16(bda_kb_tail);
}

void step_at_its_time();

// Runs the tokens whose moment has come. at_look: the program is looking at the keyboard and
// found the buffer empty. Stops at a token that must wait: for its time (a timer brings it
// back then), or for the program's next look at an empty buffer.
void step(bool at_look) {
    while (next_token < tokens.size()) {
        uint64_t now = now_us();
        if (now < key_due_us) {
            if (!step_timer.pending() || step_timer_due != key_due_us) {
                step_timer_due = key_due_us;
                step_timer.arm_at(key_due_us, step_at_its_time);
            }
            return;
        }
        const Token t = tokens[next_token];
        switch (t.kind) {
        case Token::wait:
            key_due_us = now + t.wait_ms * 1000;
            after_key = false;
            ++next_token;
            continue;
        case Token::snap:
            if (after_key && !at_look) return;
            snapshot_write();
            ++next_token;
            continue;
        case Token::key:
        case Token::brk:
            if ((after_key && !at_look) || !buffer_empty()) return;
            ++next_token;
            after_key = true;
            if (t.kind == Token::key)
                bios_key_typed(t.word);
            else
                bios_break_typed();
            // The key is in the buffer: what follows waits for the program's next look at an
            // empty buffer, unless a wait comes first.
            at_look = false;
            continue;
        }
    }
}

void step_at_its_time() {
    // A moment that a wait or tick poll of the program also ends at belongs to the program
    // first: the script acts once the program has done its work of that moment.
    if (events_virtual_step_ended_now()) {
        step_timer_due = now_us();
        step_timer.arm_at(step_timer_due, step_at_its_time);
        return;
    }
    step(false);
}

} // namespace

void keyscript_feed() {
    if (loaded) step(true);
    if (next_token < tokens.size() || (!loaded && !watch_always)) return;
    // Script used up (or none on a headless run): watch how long the program waits for a key.
    uint64_t now = now_us();
    if (empty_since_us == UINT64_MAX) empty_since_us = std::max(now, key_due_us);
    if (now > empty_since_us && now - empty_since_us > key_wait_limit_us) {
        keyscript_final_snapshot();
        halt(stuck_exit_code);
    }
    idle_wake_by(empty_since_us + key_wait_limit_us + 1);
}

void keyscript_key_seen() {
    empty_since_us = UINT64_MAX;
}

void keyscript_watch_always(bool on) {
    watch_always = on;
}

void snapshot_write() {
    if (screen_file.empty()) return;
    if (video_kind() == VideoKind::text)
        write_text_snapshot();
    else
        write_picture_snapshot();
}

void keyscript_final_snapshot() {
    if (final_done) return;
    final_done = true;
    snapshot_write();
}

void keyscript_set_screen_file(const char* path, int kept) {
    if (screen_kept >= 0 && screen_kept != kept) ::close(screen_kept);
    screen_kept = kept;
    screen_file = path ? path : "";
    png_count = 0;
    final_done = false;
}

void keyscript_reset() {
    tokens.clear();
    next_token = 0;
    loaded = false;
    watch_always = false;
    key_due_us = 0;
    after_key = true;
    step_timer.cancel();
    empty_since_us = UINT64_MAX;
    screen_file.clear();
    if (screen_kept >= 0) ::close(screen_kept);
    screen_kept = -1;
    png_count = 0;
    final_done = false;
}

} // namespace pc
