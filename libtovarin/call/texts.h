// Every line the library says, and every failure message it records, in one place: the code
// refers to them by name. A text with conversions is a printf format, checked against its
// arguments where it is used.
#pragma once

namespace tovarin::texts {

// Opening, listing and closing a board.
inline constexpr char UsbInitStarts[] = "tovarin_usb_init";
inline constexpr char LibraryAlreadyStarted[] = "libusb already initialized.";
inline constexpr char LibraryCannotStart[] = "Can't initialize libusb";
inline constexpr char UsbInitFailed[] = "USB Init failed";
inline constexpr char Searching[] = "searching for Tovarin on USB bus";
inline constexpr char Found[] = "Found Tovarin on USB bus";
inline constexpr char GotDevice[] = "Got Tovarin device";
inline constexpr char NoDeviceOfHandle[] = "Can't get Tovarin device";
inline constexpr char NoDescriptor[] = "failed to get device descriptor";
inline constexpr char NoBoardFound[] = "No Tovarin found on Bus";
// The place the board was chosen by, or its serial number, as a length and its characters.
inline constexpr char NoBoardThere[] = "no Tovarin at %.*s";
inline constexpr char NoBoardWithSerial[] = "no Tovarin has serial number %.*s";
// Bus number, device number, libusb's result, and the hint below or nothing.
inline constexpr char CannotOpen[] = "Tovarin on bus %03u device %03u cannot be opened: %s%s";
inline constexpr char UdevRuleHint[] = "; install the udev rule 60-tovarin.rules";
// Bus number, device number, port path and libusb's result: a board whose serial number a
// choice by serial number could not read.
inline constexpr char SerialUnreadable[] =
    "Tovarin on bus %03u device %03u, port %s cannot be opened to read its serial number: %s";
// Bus number, device number and port path of one of several boards.
inline constexpr char AttachedBoard[] = "Tovarin on bus %03u device %03u, port %s";
inline constexpr char SeveralBoards[] = "several Tovarin boards are attached";
inline constexpr char SeveralWithSerial[] = "several Tovarin boards have serial number %.*s";
inline constexpr char BoardInUse[] = "Tovarin is in use by another program";
inline constexpr char CannotClaim[] = "could not claim interface.";
inline constexpr char UsbCloseStarts[] = "tovarin_usb_close";
// The port path of a board whose port libusb cannot tell.
inline constexpr char UnknownPort[] = "unknown";

// A failed USB call: the call's label, the context, device and handle as pointers, libusb's
// result and its text.
inline constexpr char UsbFailure[] = "%s: ctx:%s dev:%s hdl:%s (%d) %s";
inline constexpr char WriteDataLabel[] = "tovarin_writedata";
inline constexpr char ReadDataLabel[] = "tovarin_readdata";
// The label, "short send" or "short reply", the bytes that moved and the packet's size.
inline constexpr char ShortTransfer[] = "%s: %s (%d of %zu bytes)";
inline constexpr char ShortSend[] = "short send";
inline constexpr char ShortReply[] = "short reply";
inline constexpr char BoardLeft[] = "the board left the USB bus";
// The messages of a failed transfer: the request's opcode by name, then libusb's name of the
// result.
inline constexpr char SendTimedOut[] = "timed out sending %s to the board (%s)";
inline constexpr char SendFailed[] = "sending %s to the board failed (%s)";
inline constexpr char LeftBeforeSend[] = "the board left the USB bus before it took %s (%s)";
inline constexpr char ReplyTimedOut[] = "timed out waiting for the board's reply to %s (%s)";
inline constexpr char ReplyFailed[] = "reading the board's reply to %s failed (%s)";
inline constexpr char LeftBeforeReply[] = "the board left the USB bus before it answered %s (%s)";
// The bytes that moved, the packet's size, and the request.
inline constexpr char ShortSendMessage[] = "only %d of %zu bytes of %s reached the board";
inline constexpr char ShortReplyMessage[] = "the board's reply to %s was short: %d of %zu bytes";
// libusb's name of the result.
inline constexpr char ReleaseFailed[] = "releasing the board's interface failed (%s)";

// The board's own commands.
// Said when no status comes, and when a slot's header cannot be read.
inline constexpr char ReadFromFlashTimeout[] = "Read from flash timeout";
inline constexpr char StartCoreStarts[] = "tovarin_startcore: %d";
inline constexpr char StartCoreTimeout[] = "Receive timeout (tovarin_startcore)";
inline constexpr char CoreSize[] = "Size of Core: %d";
inline constexpr char NoCoreInSlot[] = "slot %d holds no core";
inline constexpr char JtagSlotTimeout[] = "cmd_set_jtagslot read timeout.";
inline constexpr char JtagSlotReplyError[] = "cmd_set_jtagslot reply error.";
inline constexpr char JtagSlotNotConfirmed[] = "the board's reply named another JTAG slot";
inline constexpr char JtagSlotFailed[] = "setjtagslot COMM ERROR %d";
inline constexpr char BootloaderFailed[] = "cmd_start_bootloader failed.";
inline constexpr char VersionTimeout[] = "tovarin_getversion timeout";

// The board's RAM: sizes and addresses in hexadecimal.
inline constexpr char ReadingMemory[] = "reading %08x bytes from %08x...";
inline constexpr char WritingMemory[] = "writing %08x bytes to %08x...";
inline constexpr char MemoryReadTimeout[] = "readMemory timeout 1!";
inline constexpr char MemoryWriteTimeout[] = "Receive timeout";
inline constexpr char MemoryReadNoRoom[] = "readMemory: %u bytes do not fit the %zu-byte buffer";
inline constexpr char MemoryWriteTooShort[] = "writeMemory: %u bytes exceed the %zu-byte buffer";

// The flash. The operation that refuses a range names itself.
inline constexpr char WriteflashName[] = "tovarin_writeflash";
inline constexpr char EraseflashName[] = "tovarin_eraseflash";
inline constexpr char BadAddress[] = "%s: bad address";
inline constexpr char BadLength[] = "%s: bad length";
inline constexpr char BadRange[] = "%s: bad range";
inline constexpr char FlashReadNoRoom[] =
    "tovarin_readflash: %u bytes do not fit the %zu-byte buffer";
// Said when a flash pointer could not be set, and when a chunk's reply does not come.
inline constexpr char UsbError[] = "Usb ERROR";
inline constexpr char ErasingSectors[] = "Erasing Sectors 0x%04x-0x%04x...";
inline constexpr char ErasingSector[] = "Erasing Sector 0x%04x...";
inline constexpr char EraseFailed[] = "%s: erase of sector 0x%04x failed";
inline constexpr char ErasingComplete[] = "Erasing complete";
inline constexpr char FlashingData[] = "Flashing data (addr:%08x size:%08x)...";
inline constexpr char FlashingComplete[] = "Flashing complete";
inline constexpr char EncoderFailed[] = "Runlength Encoder ERROR";
// Address, the byte expected, the byte found, and how many bytes differ.
inline constexpr char VerifyFailed[] =
    "verify failed at %08x: wrote %02x, read %02x (%u bytes differ)";
inline constexpr char FlashDiffers[] =
    "the flash differs at %08x: expected %02x, found %02x (%u bytes differ)";
inline constexpr char Verified[] = "verified %u bytes at %08x";

// Failures the entry points find before anything is sent.
inline constexpr char NotADevice[] =
    "'%s' is not a board: <bus>:<device> (as lsusb shows them), a port path (1-4.2) or a "
    "serial number (serial=<serial number>)";
inline constexpr char NoSuchSlot[] = "no such slot; the flash has slots 0 to 15";
inline constexpr char NoSuchSelector[] = "no such board selector, or no room for the list";
inline constexpr char NoBuffer[] = "no buffer";
inline constexpr char NoRoomForRange[] = "no room for the range";
inline constexpr char NotOpen[] = "no board is open";
inline constexpr char NoHandle[] = "no handle";

// How a call ends when nothing else named its cause.
inline constexpr char Cancelled[] = "cancelled";
inline constexpr char OutOfMemory[] = "out of memory";
inline constexpr char OperationFailed[] = "the operation failed";

}  // namespace tovarin::texts
