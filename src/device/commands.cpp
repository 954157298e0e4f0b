// One request and its reply.
#include "device/commands.h"

#include "link/sleep.h"

int exchange(Packet& packet, unsigned int reply_timeout_ms, unsigned int pause_ms) {
    // No reply can come to a request that did not go out whole; waiting for one would only
    // add a timeout to the report.
    if (tovarin_writedata(packet) < 0) {
        return -1;
    }
    if (pause_ms != 0) {
        tovarin_sleep_ms(pause_ms);
    }
    return tovarin_readdata(packet, reply_timeout_ms);
}
