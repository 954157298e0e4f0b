// The failure codes' names and texts.
#include "api/codes.h"

#include <algorithm>
#include <array>

#include "tovarin.h"

namespace tovarin::api {

namespace {

// Looked up by code, so the rows may stand in any order. The size is written out: a new row needs
// the count raised, or it does not compile, while a count too high leaves zeroed rows whose name
// and text are null.
constexpr std::array<CodeText, 18> Codes{{
    {TOVARIN_OK, "ok", "success"},
    {TOVARIN_E_NO_BOARD, "no_board", "no board is attached, or none that the device string names"},
    {TOVARIN_E_SEVERAL_BOARDS, "several_boards",
     "several boards are attached, and the device string chose none of them"},
    {TOVARIN_E_NO_PERMISSION, "no_permission", "the board's device node may not be opened"},
    {TOVARIN_E_BUSY, "busy", "another program holds the board"},
    {TOVARIN_E_TIMEOUT, "timeout", "the board did not answer in time"},
    {TOVARIN_E_TRANSFER, "transfer", "a transfer failed or moved only part of a packet"},
    {TOVARIN_E_BOARD_LEFT, "board_left", "the board left the USB bus"},
    {TOVARIN_E_ERASE, "erase_failed", "the board could not erase a flash sector"},
    {TOVARIN_E_MISMATCH, "mismatch", "the flash differs from the bytes it should hold"},
    {TOVARIN_E_CANCELLED, "cancelled", "the operation was cancelled"},
    {TOVARIN_E_ARGUMENT, "bad_argument", "a bad argument; nothing was sent to the board"},
    {TOVARIN_E_NO_MEMORY, "no_memory", "out of memory"},
    {TOVARIN_E_USB, "usb", "libusb could not start, or the board could not be used"},
    {TOVARIN_E_NO_CORE, "no_core", "the slot holds no core"},
    {TOVARIN_E_REPLY, "bad_reply", "the board's reply did not answer the request"},
    {TOVARIN_E_NOT_OPEN, "not_open", "the handle has no board open"},
    {TOVARIN_E_IN_CALL, "in_call",
     "another call on this handle is running: a callback may not call back into it"},
}};

// Kept out of Codes so that no search can find it. Its code is a filler and does not mean success;
// callers should use its name and text.
constexpr CodeText Unknown{0, "unknown", "unknown failure code"};

}  // namespace

// The result refers to a constant that lives as long as the program, so the C functions can hand
// out its name and text without copying or freeing. Neither pointer is null, whatever code is
// asked for.
const CodeText& code_text(int code) {
    const auto* row = std::find_if(Codes.begin(), Codes.end(),
                                   [code](const CodeText& c) { return c.code == code; });
    return row != Codes.end() ? *row : Unknown;
}

}  // namespace tovarin::api
