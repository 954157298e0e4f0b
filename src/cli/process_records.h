// The tool's process-wide records, gathered in one aggregate.
#pragma once

#include "flash/runlength_encoder.h"
#include "link/progress.h"
#include "link/usb_connection.h"

// Every record that outlives a single operation. Each layer reaches its own record by the
// name it declares (usb_connection, progress_meter, flash_access_pending, runlength_encoder,
// progress_label), bound here, so a process start is `process_records = ProcessRecords{}`.
struct ProcessRecords {
    UsbConnection connection;
    ProgressMeter progress;
    bool flash_access_pending = true;
    RunlengthEncoder encoder;
    const char* progress_label = "";
};

extern ProcessRecords process_records;
