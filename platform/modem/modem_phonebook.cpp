// Phone book of the built-in modem: parsing and look-up.
#include "platform/modem/modem_phonebook.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/host_file.h"
#include "platform/serial/tcp.h"

namespace pc {

namespace {

constexpr size_t phonebook_limit = 1 << 20; // a phone book is a few lines

// Both the entries and the numbers looked up pass through here, which is what makes punctuation
// irrelevant: "(555) 123-4567" and "555.1234567" both become "5551234567".
std::string digits_of(std::string_view number) {
    std::string digits;
    for (char c : number)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string_view text) {
    std::string out;
    for (char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// The result has three cases: an entry, nullopt with *error untouched for a blank or comment line,
// and nullopt with *error set. Callers must pass in an empty string to tell the last two apart.
std::optional<PhoneEntry> parse_phone_line(std::string_view line, std::string* error) {
    std::vector<std::string> words;
    {
        std::string word;
        for (char c : line) {
            // Counting '\r' as a separator keeps the end of a CRLF line out of the last word.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word += c;
            }
        }
        // The last word usually has no separator after it, so the loop leaves it unstored.
        if (!word.empty()) words.push_back(std::move(word));
    }
    // Only a '#' that opens the line starts a comment. In "555 host:23 raw # home" the '#' is a
    // fourth word and the line is malformed.
    if (words.empty() || words[0][0] == '#') return std::nullopt;
    auto fail = [&](const std::string& why) -> std::optional<PhoneEntry> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (words.size() < 2) return fail("expected NUMBER HOST:PORT [telnet|raw]");
    if (words.size() > 3) return fail("unexpected text after the third word: \"" + words[3] + "\"");

    PhoneEntry entry;
    for (char c : words[0]) {
        if (!(c >= '0' && c <= '9') &&
            std::string_view("-()+.*#/").find(c) == std::string_view::npos)
            return fail("the number \"" + words[0] +
                        "\" holds a character other than digits, - ( ) + .");
    }
    entry.digits = digits_of(words[0]);
    // A word such as "+-" passes the character check above. Stored with empty digits, it would
    // match every look-up that holds no digits.
    if (entry.digits.empty()) return fail("the number \"" + words[0] + "\" has no digits");

    std::string reason;
    std::optional<HostPort> where = parse_host_port(words[1], &reason);
    if (!where) return fail(reason);
    entry.host = where->host;
    entry.port = where->port;

    if (words.size() == 3) {
        std::string kind = lower(words[2]);
        if (kind == "telnet")
            entry.telnet = true;
        else if (kind == "raw")
            entry.telnet = false;
        else
            return fail("the third word must be telnet or raw, not \"" + words[2] + "\"");
    }
    return entry;
}

void PhoneBook::load_text(std::string_view text,
                          const std::function<void(int, const std::string&)>& report) {
    entries_.clear();
    int number = 0;
    size_t start = 0;
    // With <=, text ending in '\n' gives one more, empty line, which parses as blank and reports
    // nothing. Empty text likewise makes one pass.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++number;
        // A fresh string for each line, so that an earlier error is not reported again for a blank
        // line.
        std::string error;
        std::optional<PhoneEntry> entry = parse_phone_line(line, &error);
        if (entry) {
            entry->line = number;
            const PhoneEntry* earlier = nullptr;
            for (const PhoneEntry& e : entries_)
                if (e.digits == entry->digits) earlier = &e;
            if (earlier) {
                if (report)
                    report(number, "the number " + entry->digits + " is already listed in line " +
                                       std::to_string(earlier->line) + "; this line is ignored");
            } else {
                entries_.push_back(std::move(*entry));
            }
        } else if (!error.empty() && report) {
            report(number, error);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
}

bool PhoneBook::load_file(const std::string& path,
                          const std::function<void(int, const std::string&)>& report,
                          std::string* error) {
    // Cleared before reading, so a failed load doesn't leave the numbers of an earlier book
    // behind.
    entries_.clear();
    std::string text, why;
    uint64_t size = 0;
    // A file above the limit (1 << 20 = 1048576 bytes) is refused as a whole; none of it is
    // parsed.
    if (host_file_read(path, phonebook_limit, &text, &why, &size) && size > phonebook_limit)
        why = "more than " + std::to_string(phonebook_limit) + " bytes";
    if (!why.empty()) {
        if (error) *error = "cannot read the phone book " + path + ": " + why;
        return false;
    }
    load_text(text, report);
    return true;
}

// Returns a copy, which stays valid when the book is loaded again. A number without digits finds
// nothing, as parsing admits no entry with empty digits.
std::optional<PhoneEntry> PhoneBook::find(std::string_view number) const {
    std::string digits = digits_of(number);
    for (const PhoneEntry& e : entries_)
        if (e.digits == digits) return e;
    return std::nullopt;
}

std::string default_phonebook_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset. Whether the file exists is left to the
    // caller.
    if (xdg && *xdg) return std::string(xdg) + "/pcsuite/phonebook";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/pcsuite/phonebook";
    return {};
}

} // namespace pc
