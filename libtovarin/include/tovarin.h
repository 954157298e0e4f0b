/* libtovarin: a Tovarin FPGA board over USB, as a library.
 *
 * One handle per board. Every function that can fail returns 0 on success and a negative
 * TOVARIN_E_ code on failure; the handle then holds the failure (its code, the message that
 * names its cause, the line that reported it, and the flash range it left unfinished) until
 * the next operation on it: every call that takes the handle and returns a code, except
 * tovarin_place_of() and tovarin_serial_of(). The calls that
 * only read or set the handle's own state (its callbacks, its level, its failure) leave it as
 * it is. Handles are independent: several may be used at once, from as many threads. The
 * library writes nothing to the standard streams, installs no signal handler and never ends
 * the process; what it has to say goes to the handle's message callback.
 *
 * One call at a time runs on a handle; what may be called from where:
 * - The operations (every function that takes the handle and returns a code, but
 *   tovarin_place_of() and tovarin_serial_of()), tovarin_close() and the setters
 *   (tovarin_set_messages(), tovarin_set_message_level(), tovarin_set_progress(),
 *   tovarin_set_phase_progress()): from another thread, each waits until the call running on
 *   the handle has returned, without spinning. From inside a callback of a call on the same
 *   handle, an operation is refused at once with TOVARIN_E_IN_CALL, and the others do nothing;
 *   none touches the running call or its own outputs. tovarin_close() is then the caller's to
 *   make once the call has returned.
 * - tovarin_error_message(), tovarin_error_line(), tovarin_last_difference(),
 *   tovarin_place_of() and tovarin_serial_of(): from a callback of the running call they read
 *   its state so far; from another thread they wait for it.
 * - tovarin_cancel(), tovarin_withdraw_cancel(), tovarin_error_code(), tovarin_transferred()
 *   and tovarin_unfinished_range(): from anywhere at any time, without waiting; while a call
 *   runs they show it so far. They are async-signal-safe, as are tovarin_error_name(),
 *   tovarin_strerror(), tovarin_permille(), tovarin_phase_label(), tovarin_version() and
 *   tovarin_usb_id().
 * - The functions that take no handle (those above, tovarin_create(), tovarin_open(),
 *   tovarin_check_device(), tovarin_list() and tovarin_list_boards() without one,
 *   tovarin_makeslot()): from anywhere, callbacks included.
 * A callback that calls into another handle waits as another thread would: two threads whose
 * callbacks each call the other's handle wait for each other for ever. Once tovarin_close()
 * is called, no other call on the handle may be running, waiting or still to come.
 */
#ifndef TOVARIN_H
#define TOVARIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The API's version, for a program that must build against older headers too: it grows with
 * every addition to the API, and names the newest symbol version of the library that the
 * header declares (TOVARIN_1.1: 0x00010001; major << 16 | minor). A program that uses a call
 * added later tests it, "#if TOVARIN_API_VERSION >= 0x00010001", as it would test
 * LIBUSB_API_VERSION. The library's own release is tovarin_version(). */
#define TOVARIN_API_VERSION 0x00010001

/* What the shared library exports; nothing else of it is visible. */
#if defined(TOVARIN_BUILDING) && defined(__GNUC__) && !defined(_WIN32)
#define TOVARIN_API __attribute__((visibility("default")))
#else
#define TOVARIN_API
#endif

/* The flash: sixteen slots of sixteen 64 KiB sectors. */
#define TOVARIN_SECTOR_BYTES 0x10000u
#define TOVARIN_SLOT_BYTES 0x100000u
#define TOVARIN_FLASH_BYTES 0x1000000u
#define TOVARIN_SLOT_COUNT 16u
/* The bitstream sizes whose slot image the board lists as a core. */
#define TOVARIN_MIN_BITSTREAM 39u
#define TOVARIN_MAX_BITSTREAM 1048572u
/* Room for a USB serial number string and its terminating zero: a string descriptor holds at
 * most 126 characters. */
#define TOVARIN_SERIAL_BYTES 127u

enum tovarin_code {
    TOVARIN_OK = 0,
    TOVARIN_E_NO_BOARD = -1,       /* no board is attached (where the device string points) */
    TOVARIN_E_SEVERAL_BOARDS = -2, /* several are attached, and no device string chose one */
    TOVARIN_E_NO_PERMISSION = -3,  /* the board's device node may not be opened */
    TOVARIN_E_BUSY = -4,           /* another program holds the board */
    TOVARIN_E_TIMEOUT = -5,        /* the board did not answer in time */
    TOVARIN_E_TRANSFER = -6,       /* a transfer failed or moved part of a packet */
    TOVARIN_E_BOARD_LEFT = -7,     /* the board left the bus; every later call fails too */
    TOVARIN_E_ERASE = -8,          /* the board reported a failed sector erase */
    TOVARIN_E_MISMATCH = -9,       /* the flash differs from the bytes it should hold */
    TOVARIN_E_CANCELLED = -10,     /* tovarin_cancel() stopped the operation */
    TOVARIN_E_ARGUMENT = -11,      /* a bad argument; nothing was sent */
    TOVARIN_E_NO_MEMORY = -12,
    TOVARIN_E_USB = -13,      /* libusb could not start, or the board could not be used */
    TOVARIN_E_NO_CORE = -14,  /* the slot to start holds no core */
    TOVARIN_E_REPLY = -15,    /* the board's reply did not answer the request */
    TOVARIN_E_NOT_OPEN = -16, /* the handle has no board open */
    TOVARIN_E_IN_CALL = -17   /* a callback called into a call running on its own handle */
};

/* The levels of what the library says. Errors and normal lines are always said; the others
 * only up to the level set with tovarin_set_message_level(), each level with all below it.
 * TOVARIN_LEVEL_COMMANDS has a line for each packet on the bus, as each transfer ends:
 *   send CMD_FLASH_ERASE_SECTOR sector=0x30
 *   reply CMD_FLASH_ERASE_SECTOR status=0x00
 *   send CMD_FLASH_SET_WRITE_ADDR address=0x00300020
 *   send CMD_FLASH_WRITE data=<its 32 bytes, in hexadecimal>
 *   reply CMD_FLASH_READ none: (-7) LIBUSB_ERROR_TIMEOUT - Operation timed out
 * A send names the command and its fields (address=, sector=, slot=, length=, data=), and
 * " failed: ..." when the transfer failed; a reply names the command it answers and what the
 * caller takes from it (status=, data=, size=, slot=, version=, or ack), or "none: ..." when
 * none came whole. "reply late, dropped ..." is a reply no request of the call asked for. */
enum tovarin_level {
    TOVARIN_LEVEL_ERROR = 0,   /* a failure, or a line that belongs with one */
    TOVARIN_LEVEL_NORMAL = 1,  /* a result worth showing ("verified 393216 bytes at 00300000") */
    TOVARIN_LEVEL_VERBOSE = 2, /* the steps of an operation */
    TOVARIN_LEVEL_DEBUG = 3,   /* the operations' debug lines */
    TOVARIN_LEVEL_USB = 4,     /* libusb's own log, while the level is verbose or above */
    TOVARIN_LEVEL_COMMANDS = 5 /* every command sent and every reply: a line each */
};

typedef struct tovarin_board tovarin_board;

/* Where a board sits on the bus, as lsusb and /sys/bus/usb/devices name it. */
typedef struct tovarin_place {
    uint8_t bus;
    uint8_t device;
    char port[48]; /* "1-4.2": the bus, then the hub port of each hop; "unknown" */
} tovarin_place;

/* A board as tovarin_list_boards() finds it: where it sits, and its USB serial number string
 * (the device descriptor's iSerialNumber). The serial is "" when the board has none or it
 * could not be read (the board could not be opened); a character outside printable ASCII
 * reads as '?'. */
typedef struct tovarin_board_entry {
    tovarin_place place;
    char serial[TOVARIN_SERIAL_BYTES];
} tovarin_board_entry;

/* The board's status flags. */
typedef struct tovarin_status {
    int spiactive;
    int usbcap;
    int bricked;
    int cfgdone;
    int nstatus;
} tovarin_status;

enum tovarin_slot_state {
    TOVARIN_SLOT_EMPTY = 0,
    TOVARIN_SLOT_CORE = 1,
    TOVARIN_SLOT_UNREADABLE = 2 /* its header could not be read */
};

/* A slot of the core directory. */
typedef struct tovarin_slot {
    uint32_t slot;
    int state;     /* enum tovarin_slot_state */
    uint32_t size; /* a core's length from its header (bitstream and header); 0 otherwise */
    char name[33]; /* the core's name; empty when its header holds none (as every core's does) */
} tovarin_slot;

/* What a comparison found first, and how much differs. */
typedef struct tovarin_difference {
    uint32_t address; /* the flash address of the first byte that differs */
    uint32_t count;   /* how many bytes differ */
    uint8_t expected; /* what the buffer holds there */
    uint8_t found;    /* what the flash holds there */
} tovarin_difference;

/* Each function's comment says what it does, what each parameter is, and what it returns.
 * "Fails with" lists the codes a function returns besides 0; any function that takes a
 * handle may also give TOVARIN_E_NO_MEMORY, and TOVARIN_E_IN_CALL from a callback of a call
 * on the same handle; a failed exchange with the board gives TOVARIN_E_TIMEOUT,
 * TOVARIN_E_TRANSFER or TOVARIN_E_BOARD_LEFT. */

/* Opening and closing. */

/* Opens a board and gives its handle.
 *   device: NULL for the only attached board, or a device string that chooses one:
 *           "bus:dev" ("3:17", decimal as lsusb prints them), a port path ("1-4.2"), or the
 *           board's USB serial number. A string that begins with a digit is a place (bus:dev
 *           or port path); "serial=S" is always the serial number S; any other word that does
 *           not begin with '-' is a serial number ("TVR0001"). A serial number has 1 to 126
 *           printable ASCII characters; one that begins with a digit or '-' is given as
 *           "serial=S". Choosing by serial number opens each attached board for a moment to
 *           read its serial; two boards with the serial are refused as several.
 *   board:  gets the handle. A failed open still gives a handle, which holds the failure and
 *           no board; the caller closes it. NULL only when no memory could be had.
 * Fails with TOVARIN_E_NO_BOARD (none attached, or none that device names),
 * TOVARIN_E_SEVERAL_BOARDS (several, and device chose none, or several have its serial),
 * TOVARIN_E_NO_PERMISSION, TOVARIN_E_BUSY (another program holds it), TOVARIN_E_USB (libusb
 * could not start, or the board could not be used), TOVARIN_E_ARGUMENT (board is NULL, or
 * device is no device string), TOVARIN_E_NO_MEMORY. */
TOVARIN_API int tovarin_open(const char* device, tovarin_board** board);
/* Makes a handle with no board, so that callbacks and the message level can be set before
 * tovarin_connect() opens one (the opening then says what it does).
 *   board: gets the handle.
 * Fails with TOVARIN_E_ARGUMENT (board is NULL), TOVARIN_E_NO_MEMORY. */
TOVARIN_API int tovarin_create(tovarin_board** board);
/* Opens a board on a handle from tovarin_create(), as tovarin_open() does.
 *   board:  the handle.
 *   device: as for tovarin_open().
 * Fails with TOVARIN_E_NO_BOARD, TOVARIN_E_SEVERAL_BOARDS, TOVARIN_E_NO_PERMISSION,
 * TOVARIN_E_BUSY, TOVARIN_E_USB, TOVARIN_E_ARGUMENT, as tovarin_open(). */
TOVARIN_API int tovarin_connect(tovarin_board* board, const char* device);
/* Releases the board, if one is open, and frees the handle. From another thread it waits for
 * the running call; from a callback of a call on the handle it does nothing.
 *   board: the handle, or NULL (nothing happens). */
TOVARIN_API void tovarin_close(tovarin_board* board);

/* Whether tovarin_open() takes a device string: bus:dev, a port path or a serial number, as
 * written, whatever is attached.
 *   device: the string.
 * Returns 0 when it does; TOVARIN_E_ARGUMENT for NULL or any other string. */
TOVARIN_API int tovarin_check_device(const char* device);
/* Lists the attached boards that a device string admits, in bus and port order, opening none
 * (only a serial number as the device string opens each board for a moment, to read its
 * serial).
 *   board:    any handle, whose messages and failure the listing uses, or NULL.
 *   device:   a device string as for tovarin_open(), or NULL for all boards.
 *   places:   gets up to `capacity` boards; NULL when capacity is 0.
 *   capacity: how many places there is room for.
 *   count:    gets how many boards there are, also beyond capacity; may be NULL.
 * Fails with TOVARIN_E_NO_BOARD (there is none), TOVARIN_E_USB (libusb could not start),
 * TOVARIN_E_ARGUMENT (device is no device string, or places is NULL with room given). */
TOVARIN_API int tovarin_list(tovarin_board* board, const char* device, tovarin_place* places,
                             uint32_t capacity, uint32_t* count);
/* As tovarin_list(), with each board's USB serial number: each board with one is opened for a
 * moment to read it (a board that cannot be opened, for want of rights, is listed without).
 *   board:    any handle, whose messages and failure the listing uses, or NULL.
 *   device:   a device string as for tovarin_open(), or NULL for all boards.
 *   entries:  gets up to `capacity` boards; NULL when capacity is 0.
 *   capacity: how many entries there is room for.
 *   count:    gets how many boards there are, also beyond capacity; may be NULL.
 * Fails with TOVARIN_E_NO_BOARD (there is none), TOVARIN_E_USB (libusb could not start),
 * TOVARIN_E_ARGUMENT (device is no device string, or entries is NULL with room given). */
TOVARIN_API int tovarin_list_boards(tovarin_board* board, const char* device,
                                    tovarin_board_entry* entries, uint32_t capacity,
                                    uint32_t* count);
/* Where the open board sits.
 *   board: the handle.
 *   place: gets the board's bus, device number and port path.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_ARGUMENT (board or place is NULL). The handle's
 * failure is left as it was. */
TOVARIN_API int tovarin_place_of(const tovarin_board* board, tovarin_place* place);
/* The open board's USB serial number string, read when it was opened.
 *   board:  the handle.
 *   serial: gets the serial and its zero, as tovarin_board_entry holds it; "" when the board
 *           has none.
 *   size:   the room at `serial`; TOVARIN_SERIAL_BYTES is always enough.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_ARGUMENT (board or serial is NULL, or size is too
 * small for the serial, which is never cut short); serial then gets "" when size is not 0.
 * The handle's failure is left as it was. */
TOVARIN_API int tovarin_serial_of(const tovarin_board* board, char* serial, size_t size);
/* The USB identifiers this library looks for, set when it is built.
 *   vendor:  gets the vendor identifier; may be NULL.
 *   product: gets the product identifier; may be NULL. */
TOVARIN_API void tovarin_usb_id(uint16_t* vendor, uint16_t* product);
/* Returns the library's version, "0.2.0". */
TOVARIN_API const char* tovarin_version(void);

/* Messages and progress. A callback runs on the thread that called the library, during the
 * call; the `line` has no line end and lives until the callback returns. What a callback may
 * call into its own handle: see the top of this header. */
typedef void (*tovarin_message_fn)(void* user, int level, const char* line);
/* Where the handle's messages go; with none (the default), nothing is said. From a callback
 * of a call on the handle it does nothing, as do the other setters below.
 *   board:    the handle; NULL is ignored.
 *   callback: gets each line with its enum tovarin_level, or NULL.
 *   user:     passed to the callback as it is. */
TOVARIN_API void tovarin_set_messages(tovarin_board* board, tovarin_message_fn callback,
                                      void* user);
/* The most detailed level said. At verbose and above, libusb logs at its info level, and the
 * library takes libusb's log for the process: a line libusb logs during a call goes to that
 * call's handle, other lines are dropped.
 *   board: the handle; NULL is ignored.
 *   level: TOVARIN_LEVEL_NORMAL (the default), _VERBOSE, _DEBUG or _COMMANDS; a level below
 *          these is taken as NORMAL, one above as COMMANDS, and TOVARIN_LEVEL_USB as DEBUG. */
TOVARIN_API void tovarin_set_message_level(tovarin_board* board, int level);

/* The phases of the long operations, as their progress reports them. Each counts bytes,
 * except TOVARIN_PHASE_ERASING, which counts sectors. */
enum tovarin_phase {
    TOVARIN_PHASE_NONE = 0,
    TOVARIN_PHASE_READING_RAM = 1,   /* tovarin_readmem: "Reading" */
    TOVARIN_PHASE_WRITING_RAM = 2,   /* tovarin_writemem: "Writing" */
    TOVARIN_PHASE_READING_FLASH = 3, /* tovarin_readflash, _readflash_units: "Reading Flash" */
    TOVARIN_PHASE_ERASING = 4,       /* the erase before programming, and tovarin_eraseflash */
    TOVARIN_PHASE_PROGRAMMING = 5,   /* tovarin_writeflash after its erase: "Flashing" */
    TOVARIN_PHASE_VERIFYING = 6,     /* tovarin_verifyflash, and tovarin_writeflash's verify */
    TOVARIN_PHASE_COMPARING = 7      /* tovarin_compareflash */
};

/* A long operation calls this as each phase begins (done 0) and whenever
 * tovarin_permille(done, total) grows. `label` names the phase: "Reading", "Writing",
 * "Reading Flash", "Erasing" (which counts sectors; the others count bytes), "Flashing",
 * "Verifying", "Comparing". Programming erases first: its "Erasing" phase reports each
 * sector's index as it is erased, and its "Flashing" phase follows. */
typedef void (*tovarin_progress_fn)(void* user, uint32_t done, uint32_t total, const char* label);
/* The callback that hears the progress with each phase's label.
 *   board:    the handle; NULL is ignored.
 *   callback: the callback, or NULL for none.
 *   user:     passed to the callback as it is. */
TOVARIN_API void tovarin_set_progress(tovarin_board* board, tovarin_progress_fn callback,
                                      void* user);
/* The same reports with the phase as an enum tovarin_phase. Either callback, or both, may be
 * set; each is called at every report. */
typedef void (*tovarin_phase_progress_fn)(void* user, int phase, uint32_t done, uint32_t total);
/* The callback that hears the progress with each phase as an enum tovarin_phase.
 *   board:    the handle; NULL is ignored.
 *   callback: the callback, or NULL for none.
 *   user:     passed to the callback as it is. */
TOVARIN_API void tovarin_set_phase_progress(tovarin_board* board,
                                            tovarin_phase_progress_fn callback, void* user);
/* The label that tovarin_progress_fn gets for a phase.
 *   phase: an enum tovarin_phase.
 * Returns the label ("Erasing"); "" for any value that is no phase. */
TOVARIN_API const char* tovarin_phase_label(int phase);
/* Thousandths of `total` that `done` makes, as the progress reports count them.
 *   done:  the part done; it may pass the total (a read's last unit does).
 *   total: the whole.
 * Returns the value, rounded down; above 4 MiB both sides lose 10 bits first. Beyond the
 * total the value passes 1000 as far as done does (64 of 40 give 1600), up to UINT32_MAX.
 * 0 for a total of 0. */
TOVARIN_API uint32_t tovarin_permille(uint32_t done, uint32_t total);

/* Makes the running operation, or the next one that sends a request, stop at its next safe
 * point (before its next request to the board) with TOVARIN_E_CANCELLED; that result uses
 * the request up. Safe to call from another thread, a callback or a signal handler.
 *   board: the handle; NULL is ignored. */
TOVARIN_API void tovarin_cancel(tovarin_board* board);
/* Withdraws a cancel that no operation has used up: for a caller that handled the request
 * itself once the operation it meant had ended. Safe from anywhere, as tovarin_cancel() is.
 *   board: the handle; NULL is ignored. */
TOVARIN_API void tovarin_withdraw_cancel(tovarin_board* board);

/* The failure of the last operation on the handle. */

/* The last operation's code; while one runs, its code so far (0 until it fails). Safe from
 * any thread and from a signal handler.
 *   board: the handle.
 * Returns 0 after a success, the failure's TOVARIN_E_ code after a failure, and
 * TOVARIN_E_ARGUMENT for a NULL board. */
TOVARIN_API int tovarin_error_code(const tovarin_board* board);
/* The message that names the last failure's cause, in words for a program's user: the cause,
 * the request and libusb's name of its result ("timed out waiting for the board's reply to
 * CMD_FLASH_READ (LIBUSB_ERROR_TIMEOUT)"). From a callback of the running call, that call's
 * message so far; from another thread, it waits for the running call to return. A message
 * longer than 1,023 bytes keeps its beginning.
 *   board: the handle.
 * Returns the message, which stays the same until the next operation begins (the text lives
 * in the handle until it is closed); "" after a success, "no handle" for a NULL board. With
 * several threads on one handle, another thread's call may come first: a caller that needs
 * its own call's message keeps the others off the handle until it has read it. */
TOVARIN_API const char* tovarin_error_message(const tovarin_board* board);
/* The line said as the last failure was recorded (to the message callback, when one is set):
 * the system's own report of it, as a log shows it (for a failed exchange, the packet layer's
 * line, which names the library's context, device and handle by address). A message callback
 * may call it, and tovarin_error_code(): while the callback hears the line that records a
 * failure, they give that line and the failure's code.
 *   board: the handle.
 * From another thread it waits for the running call to return, as tovarin_error_message()
 * does, and its text lives in the handle as that one's does.
 * Returns the line, which lives until the next operation; "" after a success, after a failure
 * that said no line (a bad argument, a cancel), and for a NULL board. */
TOVARIN_API const char* tovarin_error_line(const tovarin_board* board);
/* The code's name, as a program would match it.
 *   code: a TOVARIN_E_ code, or 0.
 * Returns "no_board", "timeout", ... (see libtovarin(3)); "ok" for 0, "unknown" for any
 * other value. */
TOVARIN_API const char* tovarin_error_name(int code);
/* The code's meaning in plain English, as libusb_strerror() gives libusb's.
 *   code: a TOVARIN_E_ code, or 0.
 * Returns a static text ("the board did not answer in time"); "success" for 0, "unknown
 * failure code" for any other value. */
TOVARIN_API const char* tovarin_strerror(int code);
/* The flash range the last failure left partly programmed or erased: once the first erase
 * of a range has gone out, any failure before its last write leaves the range to program
 * again. While an operation runs, the range it has begun changing and not finished. Safe
 * from any thread and from a signal handler.
 *   board: the handle, or NULL.
 *   first: gets the range's first address; may be NULL.
 *   last:  gets its last address; may be NULL.
 * Returns 1 with the range; 0 when there is none. */
TOVARIN_API int tovarin_unfinished_range(const tovarin_board* board, uint32_t* first,
                                         uint32_t* last);
/* The first difference that the last operation's comparison found. From another thread it
 * waits for the running call, as tovarin_error_message() does.
 *   board:      the handle, or NULL.
 *   difference: gets it; may be NULL.
 * Returns 1 after TOVARIN_E_MISMATCH; 0 otherwise. */
TOVARIN_API int tovarin_last_difference(const tovarin_board* board, tovarin_difference* difference);
/* How many bytes the last operation moved, or the running one so far: for
 * tovarin_readmem, tovarin_readflash and tovarin_readflash_units the bytes of the range that
 * arrived; for tovarin_writemem those the board took; for tovarin_writeflash the bytes of
 * the buffer that the flash holds as given, programmed or left erased where they are a run
 * of 0xFF (the padding to the sector and the verify's reading not counted). Safe from any
 * thread and from a signal handler.
 *   board: the handle, or NULL.
 * Returns `length` after a success of those, what was done before a failure; 0 after any
 * other operation, and for a NULL board. */
TOVARIN_API uint32_t tovarin_transferred(const tovarin_board* board);

/* The board. */

/* Reads the board's status flags.
 *   board:  the handle.
 *   status: gets the flags, all 0 when no status came; may be NULL.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL). */
TOVARIN_API int tovarin_getstatus(tovarin_board* board, tovarin_status* status);
/* Reads the firmware's two version bytes.
 *   board: the handle.
 *   major: gets the first, 0 when no reply came; may be NULL.
 *   minor: gets the second, 0 when no reply came; may be NULL.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL). */
TOVARIN_API int tovarin_getversion(tovarin_board* board, uint8_t* major, uint8_t* minor);
/* Reads the directory entry of one slot from its header.
 *   board: the handle.
 *   slot:  0 to 15.
 *   info:  gets the entry: TOVARIN_SLOT_EMPTY, TOVARIN_SLOT_CORE with the core's size, or
 *          TOVARIN_SLOT_UNREADABLE when the header could not be read; may be NULL.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no such slot). */
TOVARIN_API int tovarin_getcoreinfo(tovarin_board* board, uint32_t slot, tovarin_slot* info);
/* Starts the core in a slot. The next flash operation asks the board for its flash again.
 *   board:      the handle.
 *   slot:       0 to 15.
 *   core_bytes: gets the size the board reports for the core (0xFFFFFF for an empty slot);
 *               may be NULL.
 * Fails with TOVARIN_E_NO_CORE (the slot holds none), TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT,
 * TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is
 * NULL, or no such slot). */
TOVARIN_API int tovarin_startcore(tovarin_board* board, uint32_t slot, uint32_t* core_bytes);
/* Chooses the slot that JTAG uses.
 *   board: the handle.
 *   slot:  0 to 15.
 * Fails with TOVARIN_E_REPLY (the board confirmed another slot), TOVARIN_E_NOT_OPEN,
 * TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED,
 * TOVARIN_E_ARGUMENT (board is NULL, or no such slot). */
TOVARIN_API int tovarin_setjtagslot(tovarin_board* board, uint32_t slot);
/* Starts the microcontroller's bootloader: the board leaves the bus.
 *   board: the handle.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL). */
TOVARIN_API int tovarin_bootloader(tovarin_board* board);

/* The board's RAM, 32 bytes per exchange. */

/* Reads the board's RAM.
 *   board:   the handle.
 *   buffer:  gets the bytes; nothing is written past `length` of them. NULL only for 0.
 *   length:  how many bytes.
 *   address: the RAM address of the first.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no buffer). After a failure,
 * tovarin_transferred() says how many bytes arrived. */
TOVARIN_API int tovarin_readmem(tovarin_board* board, uint8_t* buffer, uint32_t length,
                                uint32_t address);
/* Writes the board's RAM.
 *   board:   the handle.
 *   buffer:  the bytes. NULL only for 0.
 *   length:  how many bytes.
 *   address: the RAM address of the first.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no buffer). After a failure,
 * tovarin_transferred() says how many bytes were sent. */
TOVARIN_API int tovarin_writemem(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                 uint32_t address);

/* The flash. Reads and comparisons take any range; what lies past the end of the flash is
 * what the board's read pointer gives there. */

/* Reads the flash.
 *   board:   the handle.
 *   buffer:  gets the bytes; nothing is written past `length` of them. NULL only for 0.
 *   length:  how many bytes.
 *   address: the flash address of the first.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no buffer). After a failure,
 * tovarin_transferred() says how many bytes arrived. */
TOVARIN_API int tovarin_readflash(tovarin_board* board, uint8_t* buffer, uint32_t length,
                                  uint32_t address);
/* As tovarin_readflash, but the board's 32-byte units are stored whole as far as the buffer
 * allows: the bytes of the last unit past `length` are the flash's too, as a dump of whole
 * lines shows them.
 *   board:    the handle.
 *   buffer:   gets the bytes. NULL only for a capacity of 0.
 *   capacity: the buffer's size, at least `length`.
 *   length:   how many bytes the range has.
 *   address:  the flash address of the first.
 * Fails with TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT,
 * TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, no buffer, or capacity below
 * length). */
TOVARIN_API int tovarin_readflash_units(tovarin_board* board, uint8_t* buffer, uint32_t capacity,
                                        uint32_t length, uint32_t address);
/* Programs the flash: erases the sectors the range covers, then programs them, the last one
 * padded with 0xFF, passing over runs of 0xFF. From the first erase on, a failure leaves the
 * range to program again (tovarin_unfinished_range()). The first 32 bytes of each slot in the
 * range, which hold its header, are programmed after the rest of the slot's part: a run that
 * stops before its end, however it stops, leaves the slot listed as empty.
 *   board:   the handle.
 *   buffer:  the bytes. NULL only for 0.
 *   length:  how many bytes; the range ends at the next 64 KiB boundary behind them.
 *   address: the flash address, on a 64 KiB boundary.
 *   verify:  non-zero: reads the whole erased range back and compares it.
 * Fails with TOVARIN_E_ERASE (the board reported a failed erase), TOVARIN_E_MISMATCH (verify
 * found a difference: tovarin_last_difference()), TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT,
 * TOVARIN_E_TRANSFER, TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is
 * NULL, no buffer, an address or length that is not whole sectors, or a range past the end of
 * the flash: nothing is sent). After a failure, tovarin_transferred() says how much was done. */
TOVARIN_API int tovarin_writeflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                   uint32_t address, int verify);
/* Erases whole 64 KiB sectors.
 *   board:   the handle.
 *   length:  how many bytes, a multiple of 64 KiB.
 *   address: the flash address, a multiple of 64 KiB.
 * Fails with TOVARIN_E_ERASE, TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER,
 * TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, an address or
 * length that is not whole sectors, or a range past the end of the flash: nothing is sent). */
TOVARIN_API int tovarin_eraseflash(tovarin_board* board, uint32_t length, uint32_t address);
/* Compares the flash with a buffer, saying nothing of the difference and writing nothing.
 *   board:            the handle.
 *   buffer:           the bytes the flash should hold. NULL only for 0.
 *   length:           how many bytes.
 *   address:          the flash address of the first.
 *   first_difference: gets the address of the first byte that differs; may be NULL.
 * Fails with TOVARIN_E_MISMATCH (the flash differs: tovarin_last_difference() has the first
 * difference), TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER,
 * TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no
 * buffer). */
TOVARIN_API int tovarin_compareflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                     uint32_t address, uint32_t* first_difference);
/* As tovarin_compareflash, for what was just written: it says "verified ..." or "verify
 * failed at ...", and its progress is "Verifying".
 *   board:   the handle.
 *   buffer:  the bytes written. NULL only for 0.
 *   length:  how many bytes.
 *   address: the flash address of the first.
 * Fails with TOVARIN_E_MISMATCH, TOVARIN_E_NOT_OPEN, TOVARIN_E_TIMEOUT, TOVARIN_E_TRANSFER,
 * TOVARIN_E_BOARD_LEFT, TOVARIN_E_CANCELLED, TOVARIN_E_ARGUMENT (board is NULL, or no
 * buffer). */
TOVARIN_API int tovarin_verifyflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                    uint32_t address);

/* Builds the slot image of a core, without a board: its 3-byte big-endian length (bitstream
 * and header), the bit-reversed bitstream, the ROM, then 0xFF to the next 64 KiB boundary, at
 * most one slot.
 *   rbf:         the bitstream, TOVARIN_MIN_BITSTREAM to TOVARIN_MAX_BITSTREAM bytes.
 *   rbf_length:  its size.
 *   rom:         the ROM, or NULL for none.
 *   rom_length:  its size; 0 for none.
 *   slot:        gets the image; nothing is written past its padded length.
 *   capacity:    the size of `slot`.
 *   slot_length: gets the padded length, 0 on failure; may be NULL.
 * Fails with TOVARIN_E_ARGUMENT (the bitstream's size is outside the range, the ROM does not
 * fit behind it, capacity is below the padded length, or a buffer is NULL with a size). */
TOVARIN_API int tovarin_makeslot(const uint8_t* rbf, uint32_t rbf_length, const uint8_t* rom,
                                 uint32_t rom_length, uint8_t* slot, uint32_t capacity,
                                 uint32_t* slot_length);

#ifdef __cplusplus
}
#endif

#endif /* TOVARIN_H */
