// Status, core start, JTAG slot, bootloader, version and the flash-access step.
#pragma once

#include <cstdint>

// Set at start and after a core start: the next flash operation must first ask for the flash.
extern bool flash_access_pending;
void reset_device_control();

int cmd_flash_access();
int tovarin_getstatus(int* spiactive, int* usbcap, int* bricked, int* cfgdone, int* nstatus);
// `core_bytes`, when given, gets the size of the started core that the board reports.
int tovarin_startcore(int slot, std::uint32_t* core_bytes = nullptr);
int cmd_set_jtagslot(int slot);
int tovarin_setjtagslot(int slot);
int cmd_start_bootloader();
int tovarin_getversion(int* first, int* second);
int tovarin_usb_check();
