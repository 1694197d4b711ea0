// Start-up report, window, renderer and the main loop of the demo. Portable:
// it reaches the system only through platform.h.
#include "main_loop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gl_api.h"
#include "image_engine.h"
#include "platform.h"
#include "renderer.h"
#include "sections.h"
#include "settings.h"

SECTION_DATA(".introSt") WindowState windowState = {nullptr, nullptr, nullptr, nullptr, 0, "DuSK"};
SECTION_DATA(".introSt") static unsigned char limitHit = 0;
SECTION_DATA(".introSt") static char adapterName[ADAPTER_NAME_SIZE];
// The last adapter name printed: a 200-byte heap buffer that lives until the
// process ends, held here so that it stays reachable.
SECTION_DATA(".introSt") static char* lastName = nullptr;

static const char* const banner[6] = {
    "  _____          _         \n",
    " /  _  \\  ____  |_|  ____  \n",
    " | | | | |  __|  _  |    \\ \n",
    " | |_| | | |    | | | || | \n",
    " \\_____/ |_|    |_| |_||_| \n",
    " ..........................\n\n",
};

// Seconds since `start`, across the wrap-around of the 32-bit tick counter.
SECTION_CODE(".introFr") static float secondsSince(unsigned int start) {
    unsigned int elapsed = tickCount() - start;
    return (float)(double)elapsed / 1000.0f;
}

SECTION_CODE(".introFr") static void printAdapters() {
    // Outputs of one adapter come in a row and give one line.
    lastName = (char*)calloc(200, 1);
    for (unsigned int i = 0;; ++i) {
        memset(adapterName, 0, sizeof adapterName);
        if (!enumDisplayAdapter(i, adapterName)) break;
        if (strcmp(adapterName, lastName) != 0) {
            fprintf(stdout, "         GPU found: %s\n", adapterName);
            strcpy(lastName, adapterName);
        }
    }
}

// What --help prints: the demo's settings are those of this build.
SECTION_CODE(".introFr") static void printHelp() {
    fprintf(stdout,
            "Usage: vitrea [--help | --version]\n"
            "Show the interior of a small Gothic chapel converging by progressive path\n"
            "tracing: every frame adds one sample per pixel and the window shows the\n"
            "average. This build renders %u x %u pixels %s.\n"
            "\n"
            "The demo takes no options; its settings are fixed when it is built. The\n"
            "console report shows the graphics adapters, the settings, a dot per frame\n"
            "and the frame rate every %i frames. Esc or closing the window ends the run\n"
            "after the frame in progress. For pictures in files, see vitrea-still(1).\n"
            "\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n"
            "\n"
            "Exit status: 0 when the run ends through Esc or closing the window, 1 when\n"
            "the window or its OpenGL context cannot be opened, 2 for any argument other\n"
            "than --help or --version.\n",
            (unsigned)RENDER_WIDTH, (unsigned)RENDER_HEIGHT,
            FULLSCREEN ? "full screen, switching the\ndisplay to that mode for the run" : "in a window",
            (int)PROGRESS_INTERVAL);
}

// --help and --version answer and end the process; any other argument is
// refused with one line and status 2. All before the display is touched.
// Returns -1 when there is no argument, and the run goes on.
SECTION_CODE(".introFr") static int answerArguments(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* arg = argv[1];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        printHelp();
        return 0;
    }
    if (strcmp(arg, "--version") == 0) {
        fprintf(stdout, "vitrea %s\n", VITREA_VERSION);
        return 0;
    }
    // Control characters are shown as octal escapes, so the line stays one.
    fputs("vitrea: unknown argument '", stderr);
    for (const unsigned char* c = (const unsigned char*)arg; *c; ++c) {
        if (*c < 0x20 || *c == 0x7f || *c == '\\')
            fprintf(stderr, "\\%03o", *c);
        else
            fputc(*c, stderr);
    }
    fputs("': the demo takes no options but --help and --version\n", stderr);
    return 2;
}

SECTION_CODE(".introFr") int runDemo(int argc, char** argv) {
    int answered = answerArguments(argc, argv);
    if (answered >= 0) return answered;
    prepareProcess();
    windowState.instance = moduleHandle();
    windowState.fullscreen = FULLSCREEN;

    for (const char* line : banner) fputs(line, stdout);
    fprintf(stdout, "-={ vitrea basecode v 2023-03-27 }=-\n");
    fprintf(stdout, "-={          Orin / DuSK         }=-\n\n");
    printAdapters();
    fprintf(stdout, " Render resolution: %u x %u\n", (unsigned)RENDER_WIDTH, (unsigned)RENDER_HEIGHT);
    fprintf(stdout, "  Max precalc time: %.2f secs\n", (double)MAX_PRECALC_SECONDS);
    fprintf(stdout, "        Max frames: %i\n", (int)MAX_FRAMES);
    fprintf(stdout, ENFORCE_LIMITS ? "            Limits: Enforced\n"
                                   : "            Limits: NOT enforced\n");
    fflush(stdout);

    // A context that lacks an entry point the renderer needs fails as the
    // window does: closing the window gives the display mode back.
    if (!openWindow(&windowState) || !glEntryPointsResolve()) {
        closeWindow(&windowState);
        showFailureBox("Window init error! We're gonna have to abort...", "Oh dear");
        return 1;  // a failure, unlike a normal end
    }

    // Losing the display ends the run, the CPU engine's frame stopped first.
    onDisplayLost(stopImageEngine);

    fprintf(stdout, "\nCompiling shaders...\n");
    fflush(stdout);
    initRenderer();
    chooseImageEngine();
    fprintf(stdout, "\nRendering (Close this window or Esc on render window to abort)\n\n");
    fflush(stdout);

    int frames = 0;
    unsigned int start = tickCount();
    float t = 0.0f;
    for (;;) {
        // A quit that arrived while the last frame was drawn ends the run here,
        // after that frame, rather than after one more.
        if (drainMessages()) break;
        renderFrame(t);
        if (quitDuringFrame()) break;  // the frame was abandoned: end now
        t = secondsSince(start);
        ++frames;
        presentFrame(&windowState);

        if (!limitHit || !ENFORCE_LIMITS) {
            fputs(".", stdout);
            if (frames % PROGRESS_INTERVAL == 0) {
                float rate = (float)frames / secondsSince(start);
                fprintf(stdout, " [%i, %.3f fps]\n", frames, (double)rate);
            }
            fflush(stdout);
        }

        if ((t >= (float)MAX_PRECALC_SECONDS || frames >= MAX_FRAMES) && !limitHit) {
            limitHit = 1;
            fprintf(stdout, "\n[LIMIT HIT: %i/%i frames, %.2f/%.2f secs]\n", frames, (int)MAX_FRAMES,
                    (double)t, (double)MAX_PRECALC_SECONDS);
            if (ENFORCE_LIMITS) fprintf(stdout, "\n\nDone; close window to quit\n");
            fflush(stdout);
        }
    }

    closeWindow(&windowState);
    return 0;
}
