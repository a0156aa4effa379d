// openpic: shows OPEN.PIC from the current directory until a key is pressed.
#include "picview/picview.h"
#include "platform/exit.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    pc::start(argc, argv, {"openpic", pc::DefaultDisplay::window});
    show_picture();
    pc::halt(0);
}
