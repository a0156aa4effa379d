// dravix: sends user-defined printer control codes to LPT1.
#include "platform/exit.h"
#include "platform/printer.h"
#include "platform/start.h"
#include "printcodes/dravix.h"

// Starts the platform layer, runs the menu program, then closes the printer before halting. The
// result of dravix_run is kept across that close and becomes the exit code.
int main(int argc, char** argv) {
    pc::start(argc, argv,
              {"dravix", pc::DefaultDisplay::terminal, "",
               "Keeps ten printer control sequences (slots A to J, up to five bytes each) in\n"
               "DRAVIX.CFG in the current folder and sends one to the printer LPT1.\n",
               true});
    const int code = dravix::dravix_run();
    pc::printer_close();
    pc::halt(code);
}
