// notavo: shows an away message and takes visitors' messages.
#include "messages/notavo.h"
#include "platform/exit.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    pc::start(argc, argv, {"notavo", pc::DefaultDisplay::terminal});
    pc::halt(notavo_run());
}
