// one_handle: one handle on the only board, attacked as a careless program would: callbacks
// that call every function back into their own handle, tovarin_close() from a callback, and
// three threads at once on the handle. Prints a line per part and exits 0 when every call gave
// what it must; leaves last.bin (the image the last successful write put into slot 2) and
// slot9.bin (what slot 9 holds) for the caller to compare the flash with.
//
// Usage: one_handle DIRECTORY

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tovarin.h"

namespace {

// Puts one open handle through two trials in turn: callbacks that call back into it, then three
// threads that share it. Slot 9 is written first, because the reader thread compares against it,
// and slot 2 takes all the later flash writes. Checks go through expect(), which counts a fault
// and carries on, so one run reports everything that went wrong and the exit code sums it up. The
// vectors `last` and `slot9` follow what the two slots should hold and are saved at the end.
constexpr std::uint32_t Slot = TOVARIN_SLOT_BYTES;
constexpr std::uint32_t Sector = TOVARIN_SECTOR_BYTES;

// Atomic because the programmer, reader and watcher threads may all report a fault at the same
// time.
std::atomic<int> faults{0};

void fault(const char* what) {
    std::fprintf(stderr, "FAULT: %s\n", what);
    ++faults;
}

void expect(bool held, const char* what) {
    if (!held) {
        fault(what);
    }
}

// The same seed gives the same bytes again. The remainder is 0 to 0xFD, so a byte is 1 to 0xFE and
// never looks like zeroed RAM or erased flash. With seed 3 the first state is 3310558080; its
// upper half is 50515, which leaves 223 modulo 254, so the first byte is 224.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1'103'515'245U + 12'345U;
        byte = static_cast<std::uint8_t>(1 + (seed >> 16) % 0xFE);
    }
    return bytes;
}

bool save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// Every function into the handle from one of its own callbacks: the calls are refused, the
// setters and tovarin_close() do nothing, what reads the handle's state works.
void call_back_in(tovarin_board* b) {
    // Static, so the sector is generated once and not again at each callback.
    static const std::vector<std::uint8_t> data = noise(Sector, 3);
    // The 0xEE filling shows below whether a refused read touched the buffer.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    std::uint32_t number = 0;
    tovarin_status status{};
    tovarin_slot slot{};
    tovarin_difference difference{};
    tovarin_place place{};
    const int refused[] = {
        tovarin_connect(b, nullptr),
        tovarin_list(b, nullptr, nullptr, 0, &number),
        tovarin_list_boards(b, nullptr, nullptr, 0, &number),
        tovarin_getstatus(b, &status),
        tovarin_getversion(b, nullptr, nullptr),
        tovarin_getcoreinfo(b, 3, &slot),
        tovarin_startcore(b, 3, &number),
        tovarin_setjtagslot(b, 3),
        tovarin_bootloader(b),
        tovarin_readmem(b, buffer.data(), 64, 0),
        tovarin_writemem(b, data.data(), 64, 0),
        tovarin_readflash(b, buffer.data(), 64, 0),
        tovarin_readflash_units(b, buffer.data(), 64, 40, 0),
        tovarin_writeflash(b, data.data(), Sector, 0, 1),
        tovarin_eraseflash(b, Sector, 0),
        tovarin_compareflash(b, data.data(), 64, 0, &number),
        tovarin_verifyflash(b, data.data(), 64, 0),
    };
    for (const int result : refused) {
        expect(result == TOVARIN_E_IN_CALL, "a call from a callback was not refused");
    }
    expect(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t x) { return x == 0xEE; }),
           "a refused read wrote its buffer");
    tovarin_set_messages(b, nullptr, nullptr);
    tovarin_set_message_level(b, TOVARIN_LEVEL_COMMANDS);
    tovarin_set_progress(b, nullptr, nullptr);
    tovarin_set_phase_progress(b, nullptr, nullptr);
    // If this close took effect, the calls that follow would be working on a handle that is gone.
    tovarin_close(b);
    tovarin_withdraw_cancel(b);
    expect(tovarin_place_of(b, &place) == 0, "tovarin_place_of failed in a callback");
    static_cast<void>(tovarin_error_code(b));
    static_cast<void>(tovarin_error_message(b));
    static_cast<void>(tovarin_error_line(b));
    char serial[TOVARIN_SERIAL_BYTES];
    expect(tovarin_serial_of(b, serial, sizeof serial) == 0,
           "tovarin_serial_of failed in a callback");
    // Both bounds go into one variable because nobody reads them: this call and its neighbours
    // only have to return without upsetting the call in progress.
    static_cast<void>(tovarin_unfinished_range(b, &number, &number));
    static_cast<void>(tovarin_last_difference(b, &difference));
    static_cast<void>(tovarin_transferred(b));
}

// What the callbacks get as their user pointer. It lives on the stack of callbacks_call_back(), so
// the callbacks must be unset before that function returns.
struct Watched {
    tovarin_board* handle;
    int reports = 0;
};

void in_progress(void* user, std::uint32_t, std::uint32_t, const char*) {
    auto* w = static_cast<Watched*>(user);
    ++w->reports;
    call_back_in(w->handle);
}

void in_message(void* user, int, const char*) {
    call_back_in(static_cast<Watched*>(user)->handle);
}

// Only closes, without the other calls, so that the verify is tested against tovarin_close()
// alone.
void closing_progress(void* user, std::uint32_t, std::uint32_t, const char*) {
    tovarin_close(static_cast<Watched*>(user)->handle);
    ++static_cast<Watched*>(user)->reports;
}

// Callbacks that call back in, through a verified write and a failing one.
bool callbacks_call_back(tovarin_board* board, const std::vector<std::uint8_t>& image) {
    Watched watched{board};
    tovarin_set_progress(board, in_progress, &watched);
    tovarin_set_messages(board, in_message, &watched);
    tovarin_set_message_level(board, TOVARIN_LEVEL_VERBOSE);
    expect(tovarin_writeflash(board, image.data(), static_cast<std::uint32_t>(image.size()),
                              2 * Slot, 1) == 0,
           "the write with callbacks that call back in failed");
    expect(tovarin_transferred(board) == image.size(), "the write's count is wrong");
    // An address 0x1000 into slot 2 must be refused. Any message about it reaches in_message,
    // whose own calls are refused with a different code, and the text read afterwards must still
    // be that of this write.
    expect(tovarin_writeflash(board, image.data(), Sector, 2 * Slot + 0x1000, 0) ==
                   TOVARIN_E_ARGUMENT &&
               std::string(tovarin_error_message(board)) == "tovarin_writeflash: bad address",
           "a message callback's calls changed the failure");
    tovarin_set_progress(board, closing_progress, &watched);
    // Slot 2 must still hold the whole image, which also shows that the refused write changed none
    // of it. The handle has to outlive the closing callback, as the next lines go on using it.
    expect(tovarin_verifyflash(board, image.data(), static_cast<std::uint32_t>(image.size()),
                               2 * Slot) == 0,
           "the verify with a callback that closes failed");
    // Unset before `watched` goes out of scope; the threads' later calls then run without
    // callbacks.
    tovarin_set_progress(board, nullptr, nullptr);
    tovarin_set_messages(board, nullptr, nullptr);
    // Only progress reports are counted, so message callbacks alone would not make this true.
    return watched.reports > 0;
}

// Three threads on one handle: one programs slot 2 again and again, one reads and writes
// elsewhere, one reads the handle's state and sets its level. Each call's result must be its
// own.
void three_threads(tovarin_board* board, const std::vector<std::uint8_t>& slot9,
                   std::vector<std::uint8_t>& last) {
    // Tells the watcher to stop. It is set once the other two threads have been joined, so the
    // watcher keeps polling for as long as they work.
    std::atomic<bool> done{false};
    std::thread programmer([&] {
        for (std::uint32_t round = 0; round < 6; ++round) {
            // Length and seed both change with the round, from Sector bytes with seed 50 to Sector
            // + 3885 bytes with seed 55, so an image left from another round cannot pass for this
            // one.
            const auto image = noise(Sector + 777 * round, 50 + round);
            if (tovarin_writeflash(board, image.data(), static_cast<std::uint32_t>(image.size()),
                                   2 * Slot, static_cast<int>(round % 2)) == 0) {
                // Taken over only after success, so `last` stays at the latest image known to be
                // written. No lock is needed: this thread alone touches it until the join, and
                // main reads it afterwards.
                last = image;
            } else {
                fault("a write failed");
            }
            // A call that must fail, made while the other threads' calls must succeed: a result
            // handed to the wrong thread shows up on one side or the other.
            expect(tovarin_startcore(board, 16, nullptr) == TOVARIN_E_ARGUMENT,
                   "slot 16 was not refused");
        }
    });
    std::thread reader([&] {
        const auto ram = noise(2048, 60);
        std::vector<std::uint8_t> buffer(2048);
        for (int round = 0; round < 40; ++round) {
            tovarin_status status{};
            expect(tovarin_getstatus(board, &status) == 0 && status.spiactive == 1,
                   "a status query failed");
            // The programmer writes only to slot 2, so slot 9 must read the same in all 40 rounds,
            // even in the middle of a write.
            expect(tovarin_readflash(board, buffer.data(), 2048, 9 * Slot) == 0 &&
                       std::equal(buffer.begin(), buffer.end(), slot9.begin()),
                   "slot 9 read wrong");
            // No other thread writes RAM, so these 2048 bytes at 0x4000 must come back unchanged.
            expect(tovarin_writemem(board, ram.data(), 2048, 0x4000) == 0, "a RAM write failed");
            expect(tovarin_readmem(board, buffer.data(), 2048, 0x4000) == 0 && buffer == ram,
                   "the RAM read back wrong");
            tovarin_slot slot{};
            expect(tovarin_getcoreinfo(board, 9, &slot) == 0 && slot.state == TOVARIN_SLOT_CORE,
                   "slot 9 listed wrong");
        }
    });
    std::thread watcher([&] {
        std::uint32_t first = 0;
        std::uint32_t last_address = 0;
        int level = TOVARIN_LEVEL_NORMAL;
        while (!done.load()) {
            static_cast<void>(tovarin_error_code(board));
            static_cast<void>(tovarin_transferred(board));
            // The programmer's writes are the only ones running now and all start at slot 2, so a
            // range left unfinished must start there too.
            if (tovarin_unfinished_range(board, &first, &last_address) != 0) {
                expect(first == 2 * Slot, "an unfinished range that is none of the writes'");
            }
            expect(tovarin_error_message(board) != nullptr, "no message");
            tovarin_place place{};
            expect(tovarin_place_of(board, &place) == 0, "the place was lost");
            // Flips the level on every pass, so that it changes while the other threads' calls are
            // under way.
            level = level == TOVARIN_LEVEL_NORMAL ? TOVARIN_LEVEL_VERBOSE : TOVARIN_LEVEL_NORMAL;
            tovarin_set_message_level(board, level);
        }
    });
    programmer.join();
    reader.join();
    done.store(true);
    watcher.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: one_handle DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    tovarin_board* board = nullptr;
    // On failure the message is fetched before the close, since the handle is what holds it.
    if (tovarin_open(nullptr, &board) != 0) {
        std::fprintf(stderr, "no board: %s\n", tovarin_error_message(board));
        tovarin_close(board);
        return 1;
    }
    // Slot 9 holds a core, for the reader to find.
    auto slot9 = noise(Sector, 9);
    // A slot starts with its length, three bytes big-endian: 00 80 00 is 32768. Left as noise, the
    // first byte would be at least 1 and the length at least 65536.
    slot9[0] = 0x00;
    slot9[1] = 0x80;
    slot9[2] = 0x00;
    expect(tovarin_writeflash(board, slot9.data(), Sector, 9 * Slot, 0) == 0,
           "slot 9 was not written");

    // Longer than a sector by 300 bytes, so the write runs on into a second one. It stays the
    // expected content of slot 2 until a write by the programmer thread succeeds.
    std::vector<std::uint8_t> last = noise(Sector + 300, 4);
    if (callbacks_call_back(board, last)) {
        std::printf("callbacks called back in\n");
    } else {
        fault("no callback ran");
    }
    three_threads(board, slot9, last);
    std::printf("three threads on one handle\n");
    tovarin_close(board);

    // If last.bin cannot be saved, slot9.bin is not attempted, and the two together count as one
    // fault.
    if (!save(directory + "/last.bin", last) || !save(directory + "/slot9.bin", slot9)) {
        fault("the expected slots could not be saved");
    }
    std::printf("%d faults\n", faults.load());
    return faults.load() == 0 ? 0 : 1;
}
