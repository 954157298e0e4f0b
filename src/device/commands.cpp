// One request and its reply.
#include "device/commands.h"

#include "link/sleep.h"

int exchange(Packet& packet, unsigned int reply_timeout_ms, unsigned int pause_ms) {
    tovarin_writedata(packet);
    if (pause_ms != 0) {
        tovarin_sleep_ms(pause_ms);
    }
    return tovarin_readdata(packet, reply_timeout_ms);
}
