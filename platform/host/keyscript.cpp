// Key scripts (PC_KEYS) and screen snapshots (PC_SCREEN): parsing, running the tokens on the
// clock (a timer for the next <wait>, the program's looks at an empty buffer for the rest), and
// the end of a run whose script is used up while the program keeps waiting for a key.
#include "platform/host/keyscript.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/display/display.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_text.h"
#include "platform/idle.h"
#include "platform/keys.h"
#include "platform/png.h"
#include "platform/serial/line.h"
#include "platform/video.h"

namespace pc {
namespace {

constexpr uint64_t key_wait_limit_us = 10'000'000;
constexpr int stuck_exit_code = 124;
constexpr uint64_t until_look_us = 20'000;

struct Token {
    enum Kind { key, brk, wait, snap, until } kind;
    uint16_t word = 0;
    uint64_t wait_ms = 0;
    std::string text; // <until>: what to wait for
    int line = 0;     // <until>: its line in the script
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
bool text_pictures = false; // text screens also as numbered PNGs (PC_SCREEN_PNG)
bool final_done = false;
// The <until> running: its deadline, and the bytes received on the lines since it began (the
// last text.size() of them are kept).
bool until_running = false;
uint64_t until_deadline_us = 0;
std::string until_received;
bool until_heard = false;
bool has_until = false;

// Parses the number of milliseconds of a <wait> or <until>.
bool parse_ms(std::string_view n, const char* token, uint64_t* ms, std::string* why) {
    while (!n.empty() && n.front() == ' ')
        n.remove_prefix(1);
    while (!n.empty() && n.back() == ' ')
        n.remove_suffix(1);
    if (n.empty() || n.size() > 9) {
        *why = std::string(token) + " needs a number of milliseconds (up to 9 digits)";
        return false;
    }
    *ms = 0;
    for (char c : n) {
        if (c < '0' || c > '9') {
            *why = std::string(token) + " needs a number of milliseconds, not \"" + std::string(n) +
                   "\"";
            return false;
        }
        *ms = *ms * 10 + uint64_t(c - '0');
    }
    return true;
}

// Parses <until "TEXT" N> from just after "<until"; returns the index after its '>', or npos
// with a message in *why.
size_t parse_until(std::string_view text, size_t at, Token* out, std::string* why) {
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at >= text.size() || text[at] != '"') {
        *why = "<until \"TEXT\" N> needs the text in double quotes";
        return std::string_view::npos;
    }
    std::string wanted;
    size_t i = at + 1;
    for (; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
            ++i;
        wanted += text[i];
    }
    if (i >= text.size() || text[i] != '"') {
        *why = "<until \"TEXT\" N>: the text has no closing quote";
        return std::string_view::npos;
    }
    if (wanted.empty()) {
        *why = "<until \"TEXT\" N> needs a text to wait for";
        return std::string_view::npos;
    }
    size_t close = text.find_first_of(">\n", i + 1);
    if (close == std::string_view::npos || text[close] != '>') {
        *why = "<until \"TEXT\" N> without '>'";
        return std::string_view::npos;
    }
    uint64_t ms = 0;
    if (!parse_ms(text.substr(i + 1, close - i - 1), "<until \"TEXT\" N>", &ms, why))
        return std::string_view::npos;
    out->kind = Token::until;
    out->wait_ms = ms;
    out->text = std::move(wanted);
    return close + 1;
}

// Parses the inside of <...>. Returns false with a message (without the line) in *why.
bool parse_tag(std::string_view tag, Token* out, std::string* why) {
    if (tag.size() > 4 && pc::same_key_name(tag.substr(0, 4), "wait") && tag[4] == ' ') {
        uint64_t ms = 0;
        if (!parse_ms(tag.substr(5), "<wait N>", &ms, why)) return false;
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
    bool any_until = false;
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
        if (text.size() > i + 6 && pc::same_key_name(text.substr(i + 1, 5), "until") &&
            text[i + 6] == ' ') {
            Token t{Token::until};
            t.line = line;
            std::string why;
            size_t after = parse_until(text, i + 6, &t, &why);
            if (after == std::string_view::npos) {
                if (error) *error = "line " + std::to_string(line) + ": " + why;
                return false;
            }
            parsed.push_back(std::move(t));
            any_until = true;
            i = after - 1;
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
    has_until = any_until;
    until_running = false;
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

bool keyscript_watches_lines() {
    return has_until;
}

namespace {

// The keyboard buffer as the script sees it: a key goes in only when it is empty.
bool buffer_empty() {
    return bda_read16(bda_kb_head) == bda_read16(bda_kb_tail);
}

void step_at_its_time();

// TEXT stands on the text screen.
bool on_screen(const std::string& text) {
    if (video_kind() != VideoKind::text) return false;
    const uint8_t* mem = video_memory();
    std::string screen(size_t(text_rows) * text_columns, ' ');
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = char(mem[i * 2]);
    return screen.find(text) != std::string::npos;
}

// Runs the <until> token t; returns true when it is over (its text was found).
bool until_step(const Token& t, uint64_t now) {
    if (!until_running) {
        until_running = true;
        until_deadline_us = now + t.wait_ms * 1000;
        until_received.clear();
        until_heard = false;
    }
    if (until_heard || on_screen(t.text)) {
        until_running = false;
        return true;
    }
    if (now >= until_deadline_us) {
        host_notice("key script line " + std::to_string(t.line) + ": \"" + t.text +
                    "\" did not come within " + std::to_string(t.wait_ms) + " ms");
        keyscript_final_snapshot();
        halt(stuck_exit_code);
    }
    step_timer_due = std::min(now + until_look_us, until_deadline_us);
    step_timer.arm_at(step_timer_due, step_at_its_time);
    return false;
}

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
        case Token::until:
            if (!until_step(t, now)) return;
            key_due_us = now;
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

void keyscript_line_received(const uint8_t* data, size_t size) {
    if (!until_running || next_token >= tokens.size()) return;
    const std::string& wanted = tokens[next_token].text;
    until_received.append(reinterpret_cast<const char*>(data), size);
    if (until_received.find(wanted) != std::string::npos) {
        until_heard = true;
        step_timer_due = now_us();
        step_timer.arm_at(step_timer_due, step_at_its_time);
    }
    if (until_received.size() > wanted.size())
        until_received.erase(0, until_received.size() - wanted.size());
}

void keyscript_key_seen() {
    empty_since_us = UINT64_MAX;
}

void keyscript_watch_always(bool on) {
    watch_always = on;
}

void snapshot_write() {
    if (screen_file.empty()) return;
    display_refresh(true); // the screen shows the moment the snapshot keeps
    bool text = video_kind() == VideoKind::text;
    if (text) write_text_snapshot();
    if (!text || text_pictures) write_picture_snapshot();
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

void keyscript_set_text_pictures(bool on) {
    text_pictures = on;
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
    text_pictures = false;
    final_done = false;
    until_running = false;
    until_heard = false;
    has_until = false;
}

namespace {

// The keyboard service, the lines and the end of the run reach the script through these, from
// the moment the program starts.
[[maybe_unused]] const bool registered = [] {
    bios_set_key_source(keyscript_feed, keyscript_key_seen);
    line_set_receive_watch(keyscript_watches_lines, keyscript_line_received);
    exit_set_final(ExitFinal::keep, keyscript_final_snapshot);
    return true;
}();

} // namespace

} // namespace pc
