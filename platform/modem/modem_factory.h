// The built-in Hayes-compatible modem: a line back end that dials TCP and telnet hosts from a
// phone book and answers incoming TCP calls. How it behaves: README.md in this folder; the project
// README's section "Built-in modem" is the user's manual.
//
// Settings: PC_MODEM_PHONEBOOK=FILE (one entry a line: NUMBER HOST:PORT [telnet|raw]; blank
// lines and lines starting with # ignored), PC_MODEM_LISTEN=[ADDRESS:]PORT (listen for calls;
// 127.0.0.1 unless an address is named). Without PC_MODEM_PHONEBOOK the file
// $XDG_CONFIG_HOME/pcsuite/phonebook (else ~/.config/pcsuite/phonebook) is used when it exists.
// Number 1234 reaches the modem's own echo service unless the phone book lists it.
#pragma once
#include <memory>
#include <string>

#include "platform/serial/line.h"

namespace pc {

// Makes the modem from the settings above. Malformed phone-book lines are reported through
// host_notice (host_notice.h) and cost only those numbers, as does a phone book in the usual
// place that cannot be read. A PC_MODEM_PHONEBOOK or PC_MODEM_LISTEN that cannot be used:
// returns null with the reason in *error (the program stops).
std::unique_ptr<LineBackend> make_modem(std::string* error);

} // namespace pc
