// msglines: the line-pattern message saver.
#include "platform/exit.h"
#include "platform/start.h"
#include "savers/savers.h"

// Runs the shared saver design with lines_figure and halts with 0 once it returns.
int main(int argc, char** argv) {
    pc::start(argc, argv, {"msglines", pc::DefaultDisplay::window});
    savers::run_saver(savers::lines_figure, argc, argv);
    pc::halt(0);
}
