// ostrel: a serial communications terminal for an AT-command modem.
#include "terminal/ostrel.h"

int main(int argc, char** argv) {
    ostrel::run_ostrel(argc, argv);
}
