// The phone book of the built-in modem: which number reaches which TCP host.
//
// File format, one entry a line:
//     NUMBER HOST:PORT [telnet|raw]
// NUMBER is matched on its digits only ("555-1234" and "5551234" are the same entry); HOST is
// a name, an IPv4 address or a bracketed IPv6 address ("[::1]:2323"); PORT is 1..65535; the
// third word chooses the telnet protocol or a raw byte stream (raw when omitted). Blank lines
// and lines whose first non-blank character is '#' are ignored. A malformed line is reported
// (with its line number) and skipped; the rest of the book is still used. When a number is
// listed twice the first entry counts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct PhoneEntry {
    std::string digits; // the number's digits
    std::string host;   // without brackets
    uint16_t port = 0;
    bool telnet = false;
    int line = 0; // line in the file (0: built in)
};

// Number of the modem's own echo service, reachable without any network or phone book.
// A phone-book entry for the same number takes its place.
inline constexpr std::string_view echo_service_number = "1234";

class PhoneBook {
  public:
    // Reads the text of a phone book. report(line, message) is called for each malformed line.
    void load_text(std::string_view text,
                   const std::function<void(int, const std::string&)>& report);
    // Reads a file. Returns false (and leaves the book empty) when it cannot be read, with the
    // reason in *error.
    bool load_file(const std::string& path,
                   const std::function<void(int, const std::string&)>& report, std::string* error);
    // Finds the entry for a number's digits (digits only; anything else is ignored).
    std::optional<PhoneEntry> find(std::string_view number) const;
    const std::vector<PhoneEntry>& entries() const { return entries_; }

  private:
    std::vector<PhoneEntry> entries_;
};

// Parses one phone-book line. Returns nullopt for a blank or comment line; sets *error (and
// returns nullopt) for a malformed line.
std::optional<PhoneEntry> parse_phone_line(std::string_view line, std::string* error);

// The phone book file used when PC_MODEM_PHONEBOOK is unset: $XDG_CONFIG_HOME/pcsuite/phonebook,
// else $HOME/.config/pcsuite/phonebook. Returns an empty string when neither variable is set.
std::string default_phonebook_path();

} // namespace pc
