// Entry point of the demo. It takes no options but --help and --version and
// reads no files.
#include "main_loop.h"

int main(int argc, char** argv, char**) {
    return runDemo(argc, argv);
}
