// The demo's image pass on the native CPU engine, where OpenGL renders in
// software: the same picture several times faster, while the window, the
// display pass, the report and the keys stay as they are.
#pragma once

// Chooses the engine of the image pass once the renderer is built: the CPU
// engine where the OpenGL renderer is a software one (llvmpipe, softpipe,
// swrast), the image program otherwise; VITREA_ENGINE=gl or cpu overrides.
void chooseImageEngine();

// Stops the frame the CPU engine is rendering, between two batches, and
// returns once all of its threads have ended; at once when none renders. For
// a process about to end while a frame may be under way.
void stopImageEngine();

// Nonzero once a quit message arrived while the CPU engine rendered a frame:
// it stopped between batches, the frame is abandoned and the run ends at once.
int quitDuringFrame();
