// dravix: sends user-defined printer control codes to LPT1.
#include "platform/exit.h"
#include "platform/printer.h"
#include "platform/start.h"
#include "printcodes/dravix.h"

int main(int argc, char** argv) {
    pc::start(argc, argv, {"dravix", pc::DefaultDisplay::terminal});
    const int code = dravix_run();
    pc::printer_close();
    pc::halt(code);
}
