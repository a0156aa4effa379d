// walkshow: the animated CGA scene, in a window by default.
#include "scene/walkshow.h"
#include "platform/start.h"

// Passes the command line, the display defaults and the help text to the platform layer, then
// hands control to the scene.
int main(int argc, char** argv) {
    pc::start(argc, argv,
              {"walkshow", pc::DefaultDisplay::window, "",
               "Plays an animated CGA scene in a window: a figure walks left and right across\n"
               "the background qs.cpr; before every fifth walk the interlude picture qsb.cpr\n"
               "comes in and the palette changes. The frames are cut from walk.cpr. The three\n"
               "files are read from the current folder. Esc or Space ends the show (at the end\n"
               "of the walk under way) with a random dissolve.\n",
               /*printer=*/false, /*screen_saver=*/true});
    // Declared [[noreturn]], so main needs no return statement and code added after this call
    // would not run.
    walkshow::walkshow_main();
}
