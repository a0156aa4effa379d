// Placeholder until the UART model lands: no COM port is mapped.
#include "platform/uart.h"

namespace pc {
bool uart_map_from_environment(std::string*) { return true; }
void uart_attach(int, std::unique_ptr<LineBackend>) {}
LineBackend* uart_line(int) { return nullptr; }
} // namespace pc
