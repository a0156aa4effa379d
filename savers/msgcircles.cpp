// msgcircles: the circle-pattern message saver.
#include "platform/exit.h"
#include "platform/start.h"
#include "savers/savers.h"

// Runs the shared saver design with circles_figure, after the platform has started. The final halt
// gives exit code 0 once the pattern has ended; a graphics error halts with 1 inside run_saver.
int main(int argc, char** argv) {
    pc::start(argc, argv,
              {"msgcircles", pc::DefaultDisplay::window, "[/h]",
               "Asks for a message of up to 35 characters, then draws a pattern of mirrored\n"
               "circles above a strip that shows the message, until Esc.\n"
               "/h asks an EGA for its 640 x 350 mode.\n"
               "PC_ADAPTER=cga|mcga|ega|ega64|egamono|ibm8514|herc|att400|vga|pc3270|none\n"
               "chooses the display it finds (default vga).\n",
               /*printer=*/false, /*screen_saver=*/true});
    savers::run_saver(savers::circles_figure, argc, argv);
    pc::halt(0);
}
