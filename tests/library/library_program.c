/* A program on libtovarin's public header alone, built as a program outside this repository
 * is (C11, the shared library), run on tovarin-emu's bus: what the library says to it.
 *
 *   library_program several MESSAGE   open with several boards attached
 *   library_program timeout MESSAGE   read the flash while the board withholds its reply
 *   library_program serials LISTING   list the boards with their serial numbers, then open
 *                                     each by its serial and check tovarin_serial_of
 *
 * Each failure's message must be MESSAGE exactly, name nothing of the tool and no pointer;
 * the line its message callback got as the failure was recorded must be tovarin_error_line().
 * Exits 0 when all holds, and names what did not otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tovarin.h"

#if !defined(TOVARIN_API_VERSION) || TOVARIN_API_VERSION < 0x00010001
#error "tovarin.h declares no TOVARIN_API_VERSION of 1.1 or later"
#endif

static int faults = 0;

static void fault(const char* what, const char* detail) {
    fprintf(stderr, "FAIL: %s: %s\n", what, detail);
    ++faults;
}

/* The error line said as the failure was recorded: the callback may ask the handle for the
 * failure while it hears the line. */
static char failure_line[1024];

static void remember(void* user, int level, const char* line) {
    const tovarin_board* board = user;
    if (level == TOVARIN_LEVEL_ERROR && failure_line[0] == '\0' &&
        tovarin_error_code(board) < 0) {
        snprintf(failure_line, sizeof failure_line, "%s", line);
    }
}

static void check_failure(const tovarin_board* board, int result, int code, const char* expected) {
    const char* message = tovarin_error_message(board);
    printf("%s: %s [%s]\n", tovarin_error_name(result), message, tovarin_strerror(result));
    if (result != code) {
        fault("the code", tovarin_error_name(result));
    }
    if (strcmp(message, expected) != 0) {
        fault("the message", message);
    }
    if (strstr(message, "--device") != NULL || strstr(message, "tovarctl") != NULL ||
        strstr(message, "0x") != NULL) {
        fault("the message names the tool or a pointer", message);
    }
    if (strcmp(tovarin_error_line(board), failure_line) != 0) {
        fault("the failure's line is not the one said as it was recorded",
              tovarin_error_line(board));
    }
}

static tovarin_board* new_board(void) {
    tovarin_board* board = NULL;
    if (tovarin_create(&board) != 0) {
        fputs("FAIL: no handle\n", stderr);
        exit(2);
    }
    tovarin_set_messages(board, remember, board);
    return board;
}

static void several(const char* expected) {
    tovarin_board* board = new_board();
    check_failure(board, tovarin_connect(board, NULL), TOVARIN_E_SEVERAL_BOARDS, expected);
    tovarin_close(board);
}

static void timeout(const char* expected) {
    tovarin_board* board = new_board();
    if (tovarin_connect(board, NULL) != 0) {
        fault("opening", tovarin_error_message(board));
    } else {
        unsigned char bytes[64];
        failure_line[0] = '\0';
        check_failure(board, tovarin_readflash(board, bytes, sizeof bytes, 0x300000),
                      TOVARIN_E_TIMEOUT, expected);
        if (strstr(tovarin_error_line(board), " ctx:0x") == NULL) {
            fault("the line is not the packet layer's report", tovarin_error_line(board));
        }
    }
    tovarin_close(board);
}

static void serials(const char* expected) {
    tovarin_board_entry entries[16];
    uint32_t count = 0;
    char listing[16 * (sizeof entries[0].place.port + TOVARIN_SERIAL_BYTES + 4)] = "";
    if (tovarin_list_boards(NULL, NULL, entries, 16, &count) != 0 || count > 16) {
        fault("the listing", "failed");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const tovarin_board_entry* entry = &entries[i];
        char line[sizeof entry->place.port + TOVARIN_SERIAL_BYTES + 4];
        snprintf(line, sizeof line, "%s=%s;", entry->place.port, entry->serial);
        strcat(listing, line);
        if (entry->serial[0] == '\0') {
            continue;
        }
        /* Opened by its serial number, the board is the one at that port. */
        tovarin_board* board = NULL;
        const int opened = tovarin_open(entry->serial, &board);
        tovarin_place place;
        char serial[TOVARIN_SERIAL_BYTES];
        if (opened != 0) {
            fault("opening by serial number", tovarin_error_message(board));
        } else if (tovarin_place_of(board, &place) != 0 || strcmp(place.port, entry->place.port) != 0) {
            fault("the board opened by serial number", entry->serial);
        } else if (tovarin_serial_of(board, serial, sizeof serial) != 0 ||
                   strcmp(serial, entry->serial) != 0) {
            fault("tovarin_serial_of", serial);
        }
        tovarin_close(board);
    }
    printf("%s\n", listing);
    if (strcmp(listing, expected) != 0) {
        fault("the listing", listing);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: library_program several|timeout|serials EXPECTED\n", stderr);
        return 2;
    }
    if (strcmp(argv[1], "several") == 0) {
        several(argv[2]);
    } else if (strcmp(argv[1], "timeout") == 0) {
        timeout(argv[2]);
    } else if (strcmp(argv[1], "serials") == 0) {
        serials(argv[2]);
    } else {
        fputs("library_program: no such case\n", stderr);
        return 2;
    }
    return faults == 0 ? 0 : 1;
}
