/* libtovarin: a Tovarin FPGA board over USB, as a library.
 *
 * One handle per board. Every function that can fail returns 0 on success and a negative
 * TOVARIN_E_ code on failure; the handle then holds the failure (its code, the line that names
 * its cause, and the flash range it left unfinished) until the next call on it. Handles are
 * independent: several may be used at once, each from one thread at a time. The library
 * writes nothing to the standard streams, installs no signal handler and never ends the
 * process; what it has to say goes to the handle's message callback.
 */
#ifndef TOVARIN_H
#define TOVARIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
    TOVARIN_E_USB = -13,     /* libusb could not start, or the board could not be used */
    TOVARIN_E_NO_CORE = -14, /* the slot to start holds no core */
    TOVARIN_E_REPLY = -15,   /* the board's reply did not answer the request */
    TOVARIN_E_NOT_OPEN = -16 /* the handle has no board open */
};

/* The levels of what the library says. Errors and normal lines are always said; verbose and
 * debug lines only up to the level set with tovarin_set_message_level(). */
enum tovarin_level {
    TOVARIN_LEVEL_ERROR = 0,   /* a failure, or a line that belongs with one */
    TOVARIN_LEVEL_NORMAL = 1,  /* a result worth showing ("verified 393216 bytes at 00300000") */
    TOVARIN_LEVEL_VERBOSE = 2, /* the steps of an operation */
    TOVARIN_LEVEL_DEBUG = 3,   /* every command */
    TOVARIN_LEVEL_USB = 4      /* libusb's own log, while the level is verbose or debug */
};

typedef struct tovarin_board tovarin_board;

/* Where a board sits on the bus, as lsusb and /sys/bus/usb/devices name it. */
typedef struct tovarin_place {
    uint8_t bus;
    uint8_t device;
    char port[48]; /* "1-4.2": the bus, then the hub port of each hop; "unknown" */
} tovarin_place;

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

/* Opening and closing.
 * tovarin_open: NULL opens the only attached board; "bus:dev" ("3:17", decimal as lsusb
 * prints them) or a port path ("1-4.2") chooses one. A failed open still sets *board to a
 * handle that holds the failure; the caller closes it. *board is NULL only without memory.
 * tovarin_create makes a handle with no board, so that callbacks and the message level can
 * be set before tovarin_connect() opens one (the open then says what it does). */
TOVARIN_API int tovarin_open(const char* device, tovarin_board** board);
TOVARIN_API int tovarin_create(tovarin_board** board);
TOVARIN_API int tovarin_connect(tovarin_board* board, const char* device);
TOVARIN_API void tovarin_close(tovarin_board* board);

/* 0 when `device` is a device string tovarin_open() takes; TOVARIN_E_ARGUMENT otherwise. */
TOVARIN_API int tovarin_check_device(const char* device);
/* The attached boards that `device` admits (NULL: all), in bus and port order, opening none.
 * Up to `capacity` go into `places`; *count gets how many there are. TOVARIN_E_NO_BOARD when
 * there is none. `board` is any handle, for its messages and failure, or NULL. */
TOVARIN_API int tovarin_list(tovarin_board* board, const char* device, tovarin_place* places,
                             uint32_t capacity, uint32_t* count);
/* Where the open board sits. */
TOVARIN_API int tovarin_place_of(const tovarin_board* board, tovarin_place* place);
/* The USB identifiers this library looks for (set when it is built). */
TOVARIN_API void tovarin_usb_id(uint16_t* vendor, uint16_t* product);
/* The library's version, "0.2.0". */
TOVARIN_API const char* tovarin_version(void);

/* Messages and progress. A callback runs on the thread that called the library, during the
 * call; the `line` has no line end and lives until the callback returns. */
typedef void (*tovarin_message_fn)(void* user, int level, const char* line);
TOVARIN_API void tovarin_set_messages(tovarin_board* board, tovarin_message_fn callback,
                                      void* user);
/* The most detailed level said: TOVARIN_LEVEL_NORMAL (the default), _VERBOSE or _DEBUG. */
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
TOVARIN_API void tovarin_set_progress(tovarin_board* board, tovarin_progress_fn callback,
                                      void* user);
/* The same reports with the phase as an enum tovarin_phase. Either callback, or both, may be
 * set; each is called at every report. */
typedef void (*tovarin_phase_progress_fn)(void* user, int phase, uint32_t done, uint32_t total);
TOVARIN_API void tovarin_set_phase_progress(tovarin_board* board,
                                            tovarin_phase_progress_fn callback, void* user);
/* The label that tovarin_progress_fn gets for `phase` ("Erasing"); "" for any other value. */
TOVARIN_API const char* tovarin_phase_label(int phase);
/* Thousandths of `total` that `done` makes (the library's own rounding, which can exceed
 * 1000 by a little for totals above 4 MiB that are not whole KiB); 0 for a total of 0. */
TOVARIN_API uint32_t tovarin_permille(uint32_t done, uint32_t total);

/* Makes the running operation, or the next one, stop at its next safe point (before its next
 * request to the board) with TOVARIN_E_CANCELLED; that result uses the request up. Safe to
 * call from another thread or a signal handler. */
TOVARIN_API void tovarin_cancel(tovarin_board* board);
/* Withdraws a cancel that no operation has used up: for a caller that handled the request
 * itself once the operation it meant had ended. */
TOVARIN_API void tovarin_withdraw_cancel(tovarin_board* board);

/* The failure of the last call on the handle. */
TOVARIN_API int tovarin_error_code(const tovarin_board* board);            /* 0 after a success */
TOVARIN_API const char* tovarin_error_message(const tovarin_board* board); /* "" after a success */
/* The code's name, as a program would match it: "no_board", "timeout", ... */
TOVARIN_API const char* tovarin_error_name(int code);
/* 1 with the range when the last failure left flash partly programmed or erased (or, while an
 * operation runs, when it has begun changing a range it has not finished); 0 otherwise. Safe
 * to call from a signal handler. */
TOVARIN_API int tovarin_unfinished_range(const tovarin_board* board, uint32_t* first,
                                         uint32_t* last);
/* 1 with the first difference after TOVARIN_E_MISMATCH; 0 otherwise. */
TOVARIN_API int tovarin_last_difference(const tovarin_board* board, tovarin_difference* difference);
/* How many bytes the last read or write of RAM or flash moved before it ended: all of them
 * after a success, the ones that arrived (or were sent) before a failure. */
TOVARIN_API uint32_t tovarin_transferred(const tovarin_board* board);

/* The board. */
TOVARIN_API int tovarin_getstatus(tovarin_board* board, tovarin_status* status);
TOVARIN_API int tovarin_getversion(tovarin_board* board, uint8_t* major, uint8_t* minor);
/* The directory entry of one slot (0 to 15); TOVARIN_SLOT_UNREADABLE with the failure. */
TOVARIN_API int tovarin_getcoreinfo(tovarin_board* board, uint32_t slot, tovarin_slot* info);
/* Starts the core in `slot`; *core_bytes (when given) gets the size the board reports.
 * TOVARIN_E_NO_CORE when the slot holds none. */
TOVARIN_API int tovarin_startcore(tovarin_board* board, uint32_t slot, uint32_t* core_bytes);
TOVARIN_API int tovarin_setjtagslot(tovarin_board* board, uint32_t slot);
/* Starts the microcontroller's bootloader: the board leaves the bus. */
TOVARIN_API int tovarin_bootloader(tovarin_board* board);

/* The board's RAM. */
TOVARIN_API int tovarin_readmem(tovarin_board* board, uint8_t* buffer, uint32_t length,
                                uint32_t address);
TOVARIN_API int tovarin_writemem(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                 uint32_t address);

/* The flash. Reads and comparisons take any range; what lies past the end of the flash is
 * what the board's read pointer gives there. */
TOVARIN_API int tovarin_readflash(tovarin_board* board, uint8_t* buffer, uint32_t length,
                                  uint32_t address);
/* As tovarin_readflash, but the board's 32-byte units are stored whole as far as `capacity`
 * (at least `length`) allows: the bytes of the last unit past `length` are the flash's too,
 * as a dump of whole lines shows them. */
TOVARIN_API int tovarin_readflash_units(tovarin_board* board, uint8_t* buffer, uint32_t capacity,
                                        uint32_t length, uint32_t address);
/* `address` on a 64 KiB boundary: erases the sectors the range covers and programs them, the
 * last one padded with 0xFF, passing over runs of 0xFF; verify: reads the erased range back. */
TOVARIN_API int tovarin_writeflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                   uint32_t address, int verify);
/* Whole sectors: `address` and `length` multiples of 64 KiB. */
TOVARIN_API int tovarin_eraseflash(tovarin_board* board, uint32_t length, uint32_t address);
/* 0 when the flash holds the buffer; TOVARIN_E_MISMATCH with *first_difference (when given)
 * set when it does not. Says nothing of the difference: tovarin_last_difference() has it. */
TOVARIN_API int tovarin_compareflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                     uint32_t address, uint32_t* first_difference);
/* As tovarin_compareflash, but it checks what was just written, says "verified ..." or
 * "verify failed at ..." and shows "Verifying" as its progress. */
TOVARIN_API int tovarin_verifyflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                                    uint32_t address);

/* A slot image from a bitstream (TOVARIN_MIN_BITSTREAM to TOVARIN_MAX_BITSTREAM bytes) and an
 * optional ROM (NULL, or rom_length 0): its 3-byte big-endian length, the bit-reversed
 * bitstream, the ROM, then 0xFF to the next 64 KiB boundary, at most one slot. *slot_length
 * gets that padded length. TOVARIN_E_ARGUMENT when the bitstream's size is outside the range,
 * the ROM does not fit behind it, or `capacity` is below the padded length. */
TOVARIN_API int tovarin_makeslot(const uint8_t* rbf, uint32_t rbf_length, const uint8_t* rom,
                                 uint32_t rom_length, uint8_t* slot, uint32_t capacity,
                                 uint32_t* slot_length);

#ifdef __cplusplus
}
#endif

#endif /* TOVARIN_H */
