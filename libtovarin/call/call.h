// What a board's operations say, and the failure a call records: through the handle's message
// callback only, never a standard stream.
#pragma once

#include "board/board.h"

// MinGW's "printf" is the system library's, which knows no %zu; the C library it links is the
// GNU one.
#ifdef __MINGW32__
#define TOVARIN_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TOVARIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// A line at `level` (without its line end), when the handle says that level.
void say(tovarin_board& board, int level, const char* format, ...) TOVARIN_PRINTF(3, 4);

// A failure of the running call: the line at error level; the first one of the call is its
// message, with its code. While the call is stopping for a cancel, nothing is said: no
// transfer failed, the operation is only stopping.
void fail(tovarin_board& board, int code, const char* format, ...) TOVARIN_PRINTF(3, 4);
// The same failure without a line: what the caller will say in its own words.
void fail_silently(tovarin_board& board, int code, const char* message);
// An operation's own line after a failed exchange, which has recorded the failure already.
void report_failure(tovarin_board& board, const char* format, ...) TOVARIN_PRINTF(2, 3);
// A line at error level that is not the failure's cause (a list that comes with it).
void note(tovarin_board& board, const char* format, ...) TOVARIN_PRINTF(2, 3);

// Whether the user's cancel has reached the running call: checked before each request, so
// that the exchange in progress completes.
bool cancel_seen(tovarin_board& board);

// The handle whose call runs on this thread, for the lines libusb logs during it (libusb's log
// callback carries no pointer of ours). Null outside a call.
tovarin_board* speaking_board();

// One public call on a handle: its outcome starts afresh, libusb's log reaches the handle,
// and a call that saw a cancel ends as cancelled and uses the request up.
class BoardCall {
  public:
    explicit BoardCall(tovarin_board& board);
    ~BoardCall();
    BoardCall(const BoardCall&) = delete;
    BoardCall& operator=(const BoardCall&) = delete;

    // The call's result: 0, or the code of its first failure (cancelled when it stopped).
    int finish(int result);

  private:
    tovarin_board& board_;
    tovarin_board* outer_;
};
