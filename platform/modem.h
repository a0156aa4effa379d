// The built-in Hayes-compatible modem: a line back end that dials TCP and telnet hosts from a
// phone book and answers incoming TCP calls.
//
// Settings: PC_MODEM_PHONEBOOK=FILE (one entry a line: NUMBER HOST:PORT [telnet|raw]; blank
// lines and lines starting with # ignored), PC_MODEM_LISTEN=[ADDRESS:]PORT (listen for calls;
// 127.0.0.1 unless an address is named).
#pragma once
#include <memory>
#include <string>

#include "platform/line.h"

namespace pc {

std::unique_ptr<LineBackend> make_modem(std::string* error);

} // namespace pc
