// walkshow: the animated CGA scene, in a window by default.
#include "scene/walkshow.h"
#include "platform/start.h"

int main(int argc, char** argv) {
    pc::start(argc, argv, {"walkshow", pc::DefaultDisplay::window});
    walkshow::walkshow_main();
}
