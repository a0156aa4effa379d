// notavo: shows an away message and takes visitors' messages.
#include "messages/notavo.h"
#include "platform/exit.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    // Start-up comes first because notavo_run sets the text mode and draws at once; its return
    // value, 0 after Esc, is handed to halt.
    pc::start(argc, argv,
              {"notavo", pc::DefaultDisplay::terminal, "",
               "A desk message taker: shows your away message in a moving box; a visitor\n"
               "presses F1 and leaves one line on a ten-line board. Esc shows the board and\n"
               "ends. Messages are kept in memory only.\n"});
    pc::halt(notavo::notavo_run());
}
