// Entry point of the demo. It takes no arguments and reads no files.
#include "main_loop.h"

int main(int, char**, char**) {
    return runDemo();
}
