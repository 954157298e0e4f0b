// One board's handle, composed of the layers' records: each layer owns its own, and only its
// own functions touch what is inside. Handles share nothing.
#pragma once

#include "call/call.h"
#include "device/device_control.h"
#include "flash/flash_write.h"
#include "link/progress.h"
#include "link/usb_connection.h"
#include "tovarin.h"

struct tovarin_board {
    tovarin::call::Call call;                    // messages, the last call's outcome, the cancel
    tovarin::link::Connection connection;        // the libusb context and the board's handle
    tovarin::link::ProgressMeter progress;       // the progress callbacks and the phase
    tovarin::device::FlashAccess flash_access;   // whether the flash must be asked for first
    tovarin::flash::UnfinishedRange unfinished;  // what a change left half-done
};
