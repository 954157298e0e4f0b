/*
 * Gives callers one process-wide mutex, built safely on first call.
 */
#include "board/usb_start.h"

QMutex& usb_start_lock() {
    static QMutex lock;
    return lock;
}
