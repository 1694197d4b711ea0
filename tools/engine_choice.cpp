// Choosing the engine of vitrea-still.
#include "engine_choice.h"

#include <string.h>
#include <strings.h>

bool softwareRenderer(const std::string& name) {
    static const char* const software[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                           "GDI Generic", "Basic Render Driver"};
    for (const char* word : software)
        if (strcasestr(name.c_str(), word)) return true;
    return false;
}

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
    if (softwareRenderer(renderer)) {
        *about = "cpu engine: OpenGL renders in software here (" + renderer + ")";
        return cpuStillEngine;
    }
    *about = "gl engine: OpenGL renders on " + renderer;
    return glStillEngine;
}
