// The program's main: the tool's entry point.
#include "cli/driver.h"

int main(int argc, char** argv) {
    return tovarctl_main(argc, argv);
}
