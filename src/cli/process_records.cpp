// The storage of the process-wide records and the names each layer knows them by.
#include "cli/process_records.h"

#include "cli/console_reports.h"
#include "device/device_control.h"

ProcessRecords process_records;

UsbConnection& usb_connection = process_records.connection;
ProgressMeter& progress_meter = process_records.progress;
bool& flash_access_pending = process_records.flash_access_pending;
RunlengthEncoder& runlength_encoder = process_records.encoder;
const char*& progress_label = process_records.progress_label;
