// openpic: shows OPEN.PIC from the current directory until a key is pressed.
#include "picview/picview.h"
#include "platform/exit.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    pc::start(argc, argv,
              {"openpic", pc::DefaultDisplay::window, "",
               "Shows the CGA picture OPEN.PIC (16384 bytes, 320 x 200 in four colours) of the\n"
               "current folder, or the installed sample, in a window until a key is pressed.\n"});
    openpic::show_picture();
    pc::halt(0);
}
