// Builds without the CPU engine (Windows, the fake-backend tests): the image
// program renders every frame.
#include "image_engine.h"

void chooseImageEngine() {}

void stopImageEngine() {}

int quitDuringFrame() { return 0; }
