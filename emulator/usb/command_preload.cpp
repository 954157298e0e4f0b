// Preloaded into the command ahead of umockdev's own library. That library calls usleep(0)
// after every emulated ioctl, to let other threads of the command at its socket; each such
// call puts the command to sleep and hands the CPU to the emulator and back, which costs
// about a third of every exchange. A sleep of zero here returns at once; any other sleep is
// the C library's.

#include <dlfcn.h>
#include <sys/types.h>

extern "C" int usleep(useconds_t microseconds) {
    if (microseconds == 0) {
        return 0;
    }
    using Usleep = int (*)(useconds_t);
    static const auto next = reinterpret_cast<Usleep>(dlsym(RTLD_NEXT, "usleep"));
    return next != nullptr ? next(microseconds) : -1;
}
