// Choosing the engine of vitrea-still.
#include "engine_choice.h"

#include "renderer.h"

#include <string.h>

const StillEngine& chooseEngine(const char* asked, const std::string& checkpointEngine,
                                bool (*probe)(std::string* renderer, std::string* why), std::string* about) {
    if (strcmp(asked, "cpu") == 0 || strcmp(asked, "gl") == 0) {
        *about = std::string(asked) + " engine";
        return strcmp(asked, "cpu") == 0 ? cpuStillEngine : glStillEngine;
    }
    if (checkpointEngine == "cpu" || checkpointEngine == "gl") {
        *about = checkpointEngine + " engine, as the checkpoint";
        return checkpointEngine == "cpu" ? cpuStillEngine : glStillEngine;
    }
    std::string renderer, why;
    if (!probe(&renderer, &why)) {
        *about = "cpu engine: no OpenGL here";
        return cpuStillEngine;
    }
    if (softwareRendererName(renderer.c_str())) {
        *about = "cpu engine: OpenGL renders in software here (" + renderer + ")";
        return cpuStillEngine;
    }
    *about = "gl engine: OpenGL renders on " + renderer;
    return glStillEngine;
}
