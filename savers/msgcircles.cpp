// msgcircles: the circle-pattern message saver.
#include "platform/exit.h"
#include "platform/start.h"
#include "savers/savers.h"

int main(int argc, char** argv) {
    pc::start(argc, argv, {"msgcircles", pc::DefaultDisplay::window});
    savers::run_saver(savers::circles_figure, argc, argv);
    pc::halt(0);
}
