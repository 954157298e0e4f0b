// The program's main: the tool's entry point.
#include "cli/driver.h"
#include "link/interrupt.h"

int main(int argc, char** argv) {
    install_interrupt_handlers();
    return tovarctl_main(argc, argv);
}
