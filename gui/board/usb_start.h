// One libusb start at a time in this process: the board list's poll and a board's opening
// each start a libusb context, and on umockdev's emulated bus two starts at the same instant
// can fail one of them.
#pragma once

#include <QMutex>

QMutex& usb_start_lock();
