// The OpenGL entry points past version 1.1 that the renderer and the atlas
// stage look up by name, and the start-up check that the current context
// provides every one of them. Portable: the lookup goes through platform.h.
#include <stdio.h>

#include "gl_api.h"
#include "sections.h"

SECTION_DATA(".introSt") const char* const glEntryPointNames[GL_ENTRY_POINT_COUNT] = {
    "glCreateProgram", "glCreateShader", "glShaderSource", "glCompileShader", "glAttachShader",
    "glGetObjectParameterivARB", "glGetInfoLogARB", "glLinkProgram",
    "glGenFramebuffers", "glBindFramebuffer", "glFramebufferTexture2D",
    "glUseProgram", "glGetUniformLocation", "glUniform3f", "glUniform1i",
    "glActiveTexture",
};

SECTION_CODE(".introIn") int glEntryPointsResolve() {
    for (const char* name : glEntryPointNames)
        if (!glProcAddress(name)) {
            fprintf(stderr, "vitrea: the OpenGL context lacks %s\n", name);
            return 0;
        }
    return 1;
}
