// Key scripts (PC_KEYS) and screen snapshots (PC_SCREEN): parsing, typing one key each time
// the program finds the buffer empty, <wait N>, <snap>, and the end of a run whose script is
// used up while the program keeps waiting for a key.
#include "platform/core/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/exit.h"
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
uint64_t key_due_us = 0;
uint64_t empty_since_us = UINT64_MAX;
std::string screen_file;
int png_count = 0;
bool final_done = false;

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Parses the inside of <...>. Returns false with a message (without the line) in *why.
bool parse_tag(std::string_view tag, Token* out, std::string* why) {
    if (tag.size() > 4 && same_word(tag.substr(0, 4), "wait") && tag[4] == ' ') {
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
    if (same_word(tag, "snap")) {
        *out = Token{Token::snap};
        return true;
    }
    if (same_word(tag, "Break")) {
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
    FILE* f = std::fopen(screen_file.c_str(), "ab");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write the screen file %s\n", "snapshot",
                     screen_file.c_str());
        return;
    }
    const uint8_t* mem = video_memory();
    std::string out;
    out.reserve(25 * 81 * 3);
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            append_utf8(out, cp437_unicode(mem[(r * 80 + c) * 2]));
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void write_picture_snapshot() {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03d.png", ++png_count);
    std::string path = screen_file + suffix;
    std::string error;
    if (!png_write(path, render_picture(), &error))
        std::fprintf(stderr, "snapshot %s: %s\n", path.c_str(), error.c_str());
}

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
    key_due_us = 0;
    empty_since_us = UINT64_MAX;
    loaded = true;
    return true;
}

bool keyscript_active() {
    return loaded;
}

void keyscript_feed() {
    uint64_t now = now_us();
    while (next_token < tokens.size()) {
        if (now < key_due_us) {
            idle_wake_by(key_due_us);
            return;
        }
        const Token t = tokens[next_token++];
        switch (t.kind) {
        case Token::snap:
            snapshot_write();
            continue;
        case Token::wait:
            key_due_us = now + t.wait_ms * 1000;
            continue;
        case Token::key:
            bios_key_typed(t.word);
            return;
        case Token::brk:
            bios_break_typed();
            return;
        }
    }
    if (!loaded && !watch_always) return;
    // Script used up (or none on a headless run): watch how long the program waits for a key.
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

void keyscript_set_screen_file(const char* path) {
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
    empty_since_us = UINT64_MAX;
    screen_file.clear();
    png_count = 0;
    final_done = false;
}

} // namespace pc
