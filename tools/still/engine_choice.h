// Which engine renders: the one asked for, or for "auto" the fastest here.
// OpenGL on graphics hardware beats the CPU engine by far; OpenGL in software
// (Mesa's llvmpipe and softpipe) is 3-4 times slower than the CPU engine, which
// needs no OpenGL at all.
#pragma once

#include <string>

#include "still_engine.h"

// The engine for `asked` ("auto", "gl" or "cpu"). A run that resumes a
// checkpoint keeps the engine that rendered it (`checkpointEngine`, empty
// for none). `probe` names the OpenGL renderer (false if there is none).
// *about says what was chosen and why, for the first progress line.
const StillEngine& chooseEngine(const char* asked, const std::string& checkpointEngine,
                                bool (*probe)(std::string* renderer, std::string* why), std::string* about);
