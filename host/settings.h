// Build-time render settings. CMake passes each one as a definition; the
// defaults below are the shipped values.
#pragma once

#ifndef RENDER_WIDTH
#define RENDER_WIDTH 1920
#endif
#ifndef RENDER_HEIGHT
#define RENDER_HEIGHT 1080
#endif
#ifndef MAX_PRECALC_SECONDS
#define MAX_PRECALC_SECONDS 30.0
#endif
#ifndef MAX_FRAMES
#define MAX_FRAMES 1024
#endif
#ifndef ENFORCE_LIMITS
#define ENFORCE_LIMITS 0
#endif
#ifndef PROGRESS_INTERVAL
#define PROGRESS_INTERVAL 40
#endif
#ifndef FULLSCREEN
#define FULLSCREEN 1
#endif

// The size actually rendered: RENDER_WIDTH x RENDER_HEIGHT in the demo; the
// still renderer sets another before it opens its window.
extern int renderWidth;
extern int renderHeight;
