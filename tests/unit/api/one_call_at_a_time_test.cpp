// One call at a time on a handle: a callback that calls back into its own handle is refused
// and changes nothing of the running call, tovarin_close() from a callback does nothing, and
// a call from another thread waits until the running one has returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board_on_fake_bus.h"
#include "fresh_process.h"
#include "pointer_mask.h"
#include "protocol/commands.h"
#include "test_bytes.h"
#include "tovarin.h"

namespace {

constexpr std::uint32_t Slot = TOVARIN_SLOT_BYTES;
constexpr std::uint32_t Sector = TOVARIN_SECTOR_BYTES;

struct Said {
    int level;
    std::string line;
    bool operator==(const Said&) const = default;
};

struct Heard {
    std::uint32_t done;
    std::uint32_t total;
    std::string label;
    bool operator==(const Heard&) const = default;
};

// Everything a call leaves for its caller to see: its result, what the handle holds of it
// afterwards, what it said and reported, and the board's flash and RAM.
struct Outcome {
    int result = 0;
    int code = 0;
    std::string message;
    int unfinished = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t transferred = 0;
    int has_difference = 0;
    tovarin_difference difference{};
    std::vector<Said> said;
    std::vector<Heard> heard;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> ram;
};

// The calls a callback makes into its own handle, each checked for what it must do there:
// the calls are refused with TOVARIN_E_IN_CALL and touch no output; the setters and
// tovarin_close() do nothing; what reads the handle's state, and what takes no handle, works.
class Intruder {
  public:
    explicit Intruder(tovarin_board* handle) : handle_(handle) {}

    void intrude() {
        // A call that got through would call back in turn: one round at a time.
        if (inside_) {
            return;
        }
        inside_ = true;
        intrude_once();
        inside_ = false;
    }

    int rounds() const { return rounds_; }
    const std::vector<std::string>& faults() const { return faults_; }

  private:
    void intrude_once() {
        ++rounds_;
        tovarin_board* b = handle_;
        std::vector<std::uint8_t> buffer(64, 0xEE);
        const std::vector<std::uint8_t> data = pattern(Sector);
        std::uint32_t number = 0xEEEEEEEE;
        refused("tovarin_connect", tovarin_connect(b, nullptr));
        refused("tovarin_list", tovarin_list(b, nullptr, nullptr, 0, &number));
        untouched("tovarin_list's count", number == 0xEEEEEEEE);
        refused("tovarin_list_boards", tovarin_list_boards(b, nullptr, nullptr, 0, &number));
        untouched("tovarin_list_boards' count", number == 0xEEEEEEEE);
        tovarin_status status{7, 7, 7, 7, 7};
        refused("tovarin_getstatus", tovarin_getstatus(b, &status));
        untouched("tovarin_getstatus's status", status.spiactive == 7 && status.nstatus == 7);
        std::uint8_t major = 0xEE;
        std::uint8_t minor = 0xEE;
        refused("tovarin_getversion", tovarin_getversion(b, &major, &minor));
        untouched("tovarin_getversion's bytes", major == 0xEE && minor == 0xEE);
        tovarin_slot slot{99, 99, 99, {}};
        refused("tovarin_getcoreinfo", tovarin_getcoreinfo(b, 3, &slot));
        untouched("tovarin_getcoreinfo's entry", slot.slot == 99 && slot.state == 99);
        refused("tovarin_startcore", tovarin_startcore(b, 3, &number));
        untouched("tovarin_startcore's size", number == 0xEEEEEEEE);
        refused("tovarin_setjtagslot", tovarin_setjtagslot(b, 3));
        refused("tovarin_bootloader", tovarin_bootloader(b));
        refused("tovarin_readmem", tovarin_readmem(b, buffer.data(), 64, 0));
        refused("tovarin_writemem", tovarin_writemem(b, data.data(), 64, 0));
        refused("tovarin_readflash", tovarin_readflash(b, buffer.data(), 64, 0));
        refused("tovarin_readflash_units", tovarin_readflash_units(b, buffer.data(), 64, 40, 0));
        untouched("the read buffer", std::all_of(buffer.begin(), buffer.end(),
                                                 [](std::uint8_t x) { return x == 0xEE; }));
        refused("tovarin_writeflash", tovarin_writeflash(b, data.data(), Sector, 0, 1));
        refused("tovarin_writeflash, bad address", tovarin_writeflash(b, data.data(), 1, 1, 0));
        refused("tovarin_eraseflash", tovarin_eraseflash(b, Sector, 0));
        refused("tovarin_compareflash", tovarin_compareflash(b, data.data(), 64, 0, &number));
        untouched("tovarin_compareflash's address", number == 0xEEEEEEEE);
        refused("tovarin_verifyflash", tovarin_verifyflash(b, data.data(), 64, 0));
        // The setters would change what the running call says and reports to: nothing.
        tovarin_set_messages(b, nullptr, nullptr);
        tovarin_set_message_level(b, TOVARIN_LEVEL_COMMANDS);
        tovarin_set_progress(b, nullptr, nullptr);
        tovarin_set_phase_progress(b, nullptr, nullptr);
        tovarin_close(b);  // the running call would go on in a freed handle
        tovarin_withdraw_cancel(b);

        // What only reads the handle, and what needs none, is for any caller at any time.
        tovarin_place place{};
        const int placed = tovarin_place_of(b, &place);  // not open yet while it opens
        works("tovarin_place_of", (placed == 0 && place.bus == 1) || placed == TOVARIN_E_NOT_OPEN);
        works("tovarin_error_name",
              std::string(tovarin_error_name(TOVARIN_E_IN_CALL)) == "in_call");
        static_cast<void>(tovarin_error_code(b));
        works("tovarin_error_message", tovarin_error_message(b) != nullptr);
        works("tovarin_error_line", tovarin_error_line(b) != nullptr);
        char serial[TOVARIN_SERIAL_BYTES];
        const int known = tovarin_serial_of(b, serial, sizeof serial);
        works("tovarin_serial_of", known == 0 || known == TOVARIN_E_NOT_OPEN);
        works("tovarin_strerror",
              std::string(tovarin_strerror(TOVARIN_E_IN_CALL)).starts_with("another call"));
        static_cast<void>(tovarin_unfinished_range(b, &number, &number));
        tovarin_difference difference{};
        static_cast<void>(tovarin_last_difference(b, &difference));
        static_cast<void>(tovarin_transferred(b));
        works("tovarin_permille", tovarin_permille(5'000'000, 4'000'000) == 1250);
        works("tovarin_phase_label",
              std::string(tovarin_phase_label(TOVARIN_PHASE_ERASING)) == "Erasing");
        works("tovarin_check_device", tovarin_check_device("1-1") == 0);
        check_usb_id();
        works("tovarin_version", tovarin_version() != nullptr);
        std::vector<std::uint8_t> image(Sector);
        std::uint32_t length = 0;
        works("tovarin_makeslot",
              tovarin_makeslot(data.data(), 100, nullptr, 0, image.data(), Sector, &length) == 0 &&
                  length == Sector);
        tovarin_board* other = nullptr;
        works("tovarin_create", tovarin_create(&other) == 0);
        tovarin_close(other);
        other = nullptr;
        works("tovarin_open elsewhere", tovarin_open("9-9", &other) == TOVARIN_E_NO_BOARD);
        tovarin_close(other);
        tovarin_place places[2]{};
        works("tovarin_list without a handle",
              tovarin_list(nullptr, nullptr, places, 2, &number) == 0 && number == 1);
        tovarin_board_entry entries[2]{};
        works("tovarin_list_boards without a handle",
              tovarin_list_boards(nullptr, nullptr, entries, 2, &number) == 0 && number == 1);
    }

    void check_usb_id() {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        tovarin_usb_id(&vendor, &product);
        works("tovarin_usb_id", vendor == TOVARIN_USB_VID && product == TOVARIN_USB_PID);
    }
    void refused(const char* what, int result) {
        if (result != TOVARIN_E_IN_CALL) {
            faults_.push_back(std::string(what) + " gave " + std::to_string(result));
        }
    }
    void untouched(const char* what, bool held) {
        if (!held) {
            faults_.push_back(std::string(what) + " was written");
        }
    }
    void works(const char* what, bool held) {
        if (!held) {
            faults_.push_back(std::string(what) + " did not work");
        }
    }

    tovarin_board* handle_;
    bool inside_ = false;
    int rounds_ = 0;
    std::vector<std::string> faults_;
};

// A long operation, the board it runs on (faults included) and what the flash holds before.
struct Operation {
    const char* name;
    std::function<tovarin_emu::Faults()> faults;
    std::function<int(tovarin_board*)> run;
    bool connects = false;  // run() opens the handle itself: its callbacks see the opening
};

void PrintTo(const Operation& o, std::ostream* os) {
    *os << o.name;
}

struct Recorders {
    std::vector<Said>* said;
    std::vector<Heard>* heard;
    Intruder* intruder;  // null: the callbacks only record
};

// A failure's line names the handle's pointers, which differ from run to run.
void on_message(void* user, int level, const char* line) {
    auto* r = static_cast<Recorders*>(user);
    r->said->push_back({level, mask_pointers(line)});
    if (r->intruder != nullptr) {
        r->intruder->intrude();
    }
}

void on_progress(void* user, std::uint32_t done, std::uint32_t total, const char* label) {
    auto* r = static_cast<Recorders*>(user);
    r->heard->push_back({done, total, label});
    if (r->intruder != nullptr) {
        r->intruder->intrude();
    }
}

// The phase callback only intrudes, for the calls it is the one to make.
void on_phase(void* user, int /*phase*/, std::uint32_t /*done*/, std::uint32_t /*total*/) {
    auto* r = static_cast<Recorders*>(user);
    if (r->intruder != nullptr) {
        r->intruder->intrude();
    }
}

// Runs the operation on a fresh board, whose flash holds old bytes; with `intrude`, every
// callback calls into the handle.
Outcome run_operation(const Operation& operation, bool intrude, int* rounds,
                      std::vector<std::string>* faults) {
    FreshProcess process;
    tovarin_emu::Board& board = process.plug_board({}, operation.faults());
    const auto old = noise(TOVARIN_FLASH_BYTES, 5);
    std::copy(old.begin(), old.end(), board.flash().begin());
    fake_usb::record_calls(false);
    tovarin_board* handle = nullptr;
    EXPECT_EQ(tovarin_create(&handle), 0);
    Outcome outcome;
    Intruder intruder(handle);
    Recorders recorders{&outcome.said, &outcome.heard, intrude ? &intruder : nullptr};
    tovarin_set_messages(handle, on_message, &recorders);
    tovarin_set_progress(handle, on_progress, &recorders);
    tovarin_set_phase_progress(handle, on_phase, &recorders);
    tovarin_set_message_level(handle, TOVARIN_LEVEL_VERBOSE);
    if (!operation.connects) {
        EXPECT_EQ(tovarin_connect(handle, nullptr), 0);
        outcome.said.clear();
    }
    outcome.result = operation.run(handle);
    outcome.code = tovarin_error_code(handle);
    outcome.message = mask_pointers(tovarin_error_message(handle));
    outcome.unfinished = tovarin_unfinished_range(handle, &outcome.first, &outcome.last);
    outcome.transferred = tovarin_transferred(handle);
    outcome.has_difference = tovarin_last_difference(handle, &outcome.difference);
    outcome.flash.assign(board.flash().begin(), board.flash().end());
    outcome.ram.assign(board.ram().begin(), board.ram().begin() + 0x10000);
    tovarin_close(handle);
    *rounds = intruder.rounds();
    *faults = intruder.faults();
    return outcome;
}

class CallbackIntrudes : public testing::TestWithParam<Operation> {};

// Each operation runs twice on a fresh board: once with callbacks that only record, once with
// callbacks that also call every function of the API into the handle at every report and
// every line. The second run must end exactly as the first, to the last byte of the flash.
TEST_P(CallbackIntrudes, AndTheRunningCallEndsAsItWouldWithout) {
    int rounds = 0;
    std::vector<std::string> faults;
    const Outcome plain = run_operation(GetParam(), false, &rounds, &faults);
    const Outcome intruded = run_operation(GetParam(), true, &rounds, &faults);
    EXPECT_GT(rounds, 0) << "no callback ran";
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_EQ(intruded.result, plain.result);
    EXPECT_EQ(intruded.code, plain.code);
    EXPECT_EQ(intruded.message, plain.message);
    EXPECT_EQ(intruded.unfinished, plain.unfinished);
    EXPECT_EQ(intruded.first, plain.first);
    EXPECT_EQ(intruded.last, plain.last);
    EXPECT_EQ(intruded.transferred, plain.transferred);
    EXPECT_EQ(intruded.has_difference, plain.has_difference);
    EXPECT_EQ(intruded.difference.address, plain.difference.address);
    EXPECT_EQ(intruded.difference.count, plain.difference.count);
    EXPECT_TRUE(intruded.said == plain.said);
    EXPECT_TRUE(intruded.heard == plain.heard);
    EXPECT_TRUE(intruded.flash == plain.flash);
    EXPECT_TRUE(intruded.ram == plain.ram);
}

tovarin_emu::Faults healthy() {
    return {};
}

tovarin_emu::Faults withheld(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({opcode, nth});
    return faults;
}

const std::vector<std::uint8_t> Data = noise(0x18000 + 100, 9);

int write_verified(tovarin_board* b) {
    return tovarin_writeflash(b, Data.data(), static_cast<std::uint32_t>(Data.size()), 0x200000, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CallbackIntrudes,
    testing::Values(
        Operation{"open", healthy, [](tovarin_board* b) { return tovarin_connect(b, nullptr); },
                  true},
        Operation{"readmem", healthy,
                  [](tovarin_board* b) {
                      std::vector<std::uint8_t> buffer(1000);
                      return tovarin_readmem(b, buffer.data(), 1000, 0x100);
                  }},
        Operation{"writemem", healthy,
                  [](tovarin_board* b) { return tovarin_writemem(b, Data.data(), 1000, 0x200); }},
        Operation{"readflash", healthy,
                  [](tovarin_board* b) {
                      std::vector<std::uint8_t> buffer(5000);
                      return tovarin_readflash(b, buffer.data(), 5000, 0x300010);
                  }},
        Operation{"readflash_units", healthy,
                  [](tovarin_board* b) {
                      std::vector<std::uint8_t> buffer(5024);
                      return tovarin_readflash_units(b, buffer.data(), 5024, 5000, 0x300010);
                  }},
        // Erasing, programming and verifying: every phase of the longest call.
        Operation{"writeflash_verified", healthy, write_verified},
        // The case: the board leaves while the range is half-programmed.
        Operation{"writeflash_board_leaves",
                  [] {
                      tovarin_emu::Faults f;
                      f.disconnect_after = 900;
                      return f;
                  },
                  write_verified},
        Operation{"writeflash_write_reply_missing", [] { return withheld(CMD_FLASH_WRITE, 300); },
                  write_verified},
        Operation{"writeflash_erase_fails",
                  [] {
                      tovarin_emu::Faults f;
                      f.failing_erase = 2;
                      return f;
                  },
                  write_verified},
        Operation{"writeflash_verify_differs",
                  [] {
                      tovarin_emu::Faults f;
                      f.corrupt_write = 0x210040;
                      return f;
                  },
                  write_verified},
        // Said at error level before anything is sent: the message callback's calls must not
        // turn it into another failure.
        Operation{"writeflash_bad_address", healthy,
                  [](tovarin_board* b) {
                      return tovarin_writeflash(b, Data.data(), Sector, 0x201000, 0);
                  }},
        Operation{"eraseflash", healthy,
                  [](tovarin_board* b) { return tovarin_eraseflash(b, 2 * Sector, 0x300000); }},
        Operation{"compareflash_differs", healthy,
                  [](tovarin_board* b) {
                      std::uint32_t first = 0;
                      return tovarin_compareflash(b, Data.data(), 4096, 0x300000, &first);
                  }},
        Operation{"verifyflash_read_reply_missing", [] { return withheld(CMD_FLASH_READ, 40); },
                  [](tovarin_board* b) { return tovarin_verifyflash(b, Data.data(), 4096, 0); }},
        Operation{"startcore_of_an_empty_slot", healthy,
                  [](tovarin_board* b) { return tovarin_startcore(b, 4, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The two cases, each with the outcome written out: a progress callback that asks for
// the status while the board leaves mid-programming, and a message callback that calls back
// while a bad address is refused. Each inner call is refused; the running call keeps its own
// code, message and unfinished range.
struct Asker {
    tovarin_board* handle = nullptr;
    std::vector<int> results;
};

void ask_status(Asker& asker) {
    tovarin_status status{};
    asker.results.push_back(tovarin_getstatus(asker.handle, &status));
}

TEST(CallbackThatAsksForTheStatus, LeavesTheRunningWritesFailureWhole) {
    FreshProcess process;
    tovarin_emu::Faults faults;
    faults.disconnect_after = 900;  // after the erases, among the writes
    process.plug_board({}, faults);
    fake_usb::record_calls(false);
    Asker asker;
    ASSERT_EQ(tovarin_open(nullptr, &asker.handle), 0);
    tovarin_set_progress(
        asker.handle,
        [](void* user, std::uint32_t, std::uint32_t, const char*) {
            ask_status(*static_cast<Asker*>(user));
        },
        &asker);
    EXPECT_EQ(write_verified(asker.handle), TOVARIN_E_BOARD_LEFT);
    EXPECT_EQ(tovarin_error_code(asker.handle), TOVARIN_E_BOARD_LEFT);
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    EXPECT_EQ(tovarin_unfinished_range(asker.handle, &first, &last), 1);
    EXPECT_EQ(first, 0x200000U);
    EXPECT_EQ(last, 0x21FFFFU);
    ASSERT_FALSE(asker.results.empty());
    EXPECT_EQ(std::count(asker.results.begin(), asker.results.end(), TOVARIN_E_IN_CALL),
              static_cast<std::ptrdiff_t>(asker.results.size()));
    tovarin_close(asker.handle);
}

TEST(CallbackThatAsksForTheStatus, LeavesARefusedAddressItsOwnCode) {
    FreshProcess process;
    process.plug_board();
    fake_usb::record_calls(false);
    Asker asker;
    ASSERT_EQ(tovarin_open(nullptr, &asker.handle), 0);
    tovarin_set_messages(
        asker.handle, [](void* user, int, const char*) { ask_status(*static_cast<Asker*>(user)); },
        &asker);
    EXPECT_EQ(tovarin_writeflash(asker.handle, Data.data(), Sector, 0x201000, 0),
              TOVARIN_E_ARGUMENT);
    EXPECT_EQ(tovarin_error_code(asker.handle), TOVARIN_E_ARGUMENT);
    EXPECT_STREQ(tovarin_error_message(asker.handle), "tovarin_writeflash: bad address");
    EXPECT_EQ(asker.results, std::vector<int>{TOVARIN_E_IN_CALL});
    // The next call on the handle is a call of its own again.
    tovarin_status status{};
    EXPECT_EQ(tovarin_getstatus(asker.handle, &status), 0);
    EXPECT_EQ(tovarin_error_code(asker.handle), 0);
    tovarin_close(asker.handle);
}

struct Closer {
    tovarin_board* handle;
    int closes = 0;
};

void close_it(void* user) {
    auto* c = static_cast<Closer*>(user);
    tovarin_close(c->handle);
    ++c->closes;
}

// From a callback, tovarin_close() does nothing: the running call completes, and the handle
// is still the caller's to close afterwards, which frees it once.
TEST(CloseFromACallback, DoesNothingAndTheCallCompletes) {
    FreshProcess process;
    tovarin_emu::Board& board = process.plug_board();
    fake_usb::record_calls(false);
    tovarin_board* handle = nullptr;
    ASSERT_EQ(tovarin_create(&handle), 0);
    Closer closer{handle};
    tovarin_set_progress(
        handle, [](void* user, std::uint32_t, std::uint32_t, const char*) { close_it(user); },
        &closer);
    tovarin_set_messages(
        handle, [](void* user, int, const char*) { close_it(user); }, &closer);
    // At debug level the closing itself says a line, from inside tovarin_close().
    tovarin_set_message_level(handle, TOVARIN_LEVEL_DEBUG);
    ASSERT_EQ(tovarin_connect(handle, nullptr), 0);
    EXPECT_EQ(write_verified(handle), 0);
    EXPECT_GT(closer.closes, 0);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), board.flash().begin() + 0x200000));
    EXPECT_EQ(tovarin_unfinished_range(handle, nullptr, nullptr), 0);
    const int before = closer.closes;
    tovarin_close(handle);
    EXPECT_GT(closer.closes, before);  // the closing said its line, and that close did nothing
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

// A call from another thread waits for the running call: it begins only once the running
// call has returned, even when that call's callback lingers, and it finds the running call's
// state whole. The board's record of the packets shows no exchange of one between the other's.
TEST(CallFromAnotherThread, WaitsForTheRunningCall) {
    FreshProcess process;
    tovarin_emu::Board& board = process.plug_board();
    fake_usb::record_calls(false);
    tovarin_board* handle = nullptr;
    ASSERT_EQ(tovarin_open(nullptr, &handle), 0);
    board.record_trace(true);
    // 1: the running call is in its callback; 2: the other thread is about to call.
    std::atomic<int> step{0};
    tovarin_set_progress(
        handle,
        [](void* user, std::uint32_t done, std::uint32_t, const char* label) {
            auto* s = static_cast<std::atomic<int>*>(user);
            if (std::string(label) == "Flashing" && done > 0 && s->load() == 0) {
                s->store(1);
                while (s->load() != 2) {
                    std::this_thread::yield();
                }
                // Time for a call that did not wait to run meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        },
        &step);

    std::vector<int> results;
    std::thread other([&] {
        while (step.load() != 1) {
            std::this_thread::yield();
        }
        step.store(2);
        tovarin_status status{};
        results.push_back(tovarin_getstatus(handle, &status));
        results.push_back(status.spiactive);
        results.push_back(tovarin_error_code(handle));
        results.push_back(tovarin_error_message(handle)[0]);
    });
    const int written = write_verified(handle);
    other.join();

    EXPECT_EQ(written, 0);
    EXPECT_EQ(results, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), board.flash().begin() + 0x200000));
    // The status query's two packets came after the last read of the verify, not among the
    // writes where the other thread called.
    const auto& trace = board.trace();
    std::vector<std::uint8_t> opcodes;
    for (const auto& entry : trace) {
        if (entry.direction == tovarin_emu::Direction::HostToDevice) {
            opcodes.push_back(entry.bytes[0]);
        }
    }
    ASSERT_GE(opcodes.size(), 2U);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), CMD_REQUEST_STATUS), 1);
    EXPECT_EQ(opcodes[opcodes.size() - 2], CMD_REQUEST_STATUS);
    EXPECT_EQ(opcodes.back(), CMD_POLL);
    tovarin_close(handle);
}

// tovarin_close() from another thread waits for the running call, which returns its own
// result, and then frees the handle.
TEST(CloseFromAnotherThread, WaitsForTheRunningCall) {
    FreshProcess process;
    tovarin_emu::Board& board = process.plug_board();
    fake_usb::record_calls(false);
    tovarin_board* handle = nullptr;
    ASSERT_EQ(tovarin_open(nullptr, &handle), 0);
    std::atomic<int> step{0};
    tovarin_set_progress(
        handle,
        [](void* user, std::uint32_t done, std::uint32_t, const char* label) {
            auto* s = static_cast<std::atomic<int>*>(user);
            if (std::string(label) == "Verifying" && done > 0 && s->load() == 0) {
                s->store(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        },
        &step);
    std::thread closer([&] {
        while (step.load() == 0) {
            std::this_thread::yield();
        }
        tovarin_close(handle);
    });
    EXPECT_EQ(write_verified(handle), 0);
    closer.join();
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), board.flash().begin() + 0x200000));
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

// Two threads on one handle, each with its own mix of calls, as fast as they go: every call
// gives its own right result (a reply taken by the other thread's call would show), and the
// flash ends as the successful calls left it.
TEST(TwoThreadsOnOneHandle, EachCallGetsItsOwnResult) {
    FreshProcess process;
    tovarin_emu::Board& board = process.plug_board();
    fake_usb::record_calls(false);
    const auto old = noise(TOVARIN_FLASH_BYTES, 5);
    std::copy(old.begin(), old.end(), board.flash().begin());
    tovarin_board* handle = nullptr;
    ASSERT_EQ(tovarin_open(nullptr, &handle), 0);
    constexpr int Rounds = 12;
    std::atomic<int> wrong{0};
    const auto expect = [&](bool held) {
        if (!held) {
            ++wrong;
        }
    };
    std::vector<std::uint8_t> last_written;
    std::thread programmer([&] {
        for (int round = 0; round < Rounds; ++round) {
            const auto image = noise(Sector + 1000, 100 + static_cast<std::uint32_t>(round));
            const int result =
                tovarin_writeflash(handle, image.data(), static_cast<std::uint32_t>(image.size()),
                                   2 * Slot, round % 3 == 0 ? 1 : 0);
            expect(result == 0);
            if (result == 0) {
                last_written = image;
            }
            expect(tovarin_writeflash(handle, image.data(), Sector, 2 * Slot + 0x800, 0) ==
                   TOVARIN_E_ARGUMENT);
        }
    });
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(4096);
        const auto ram = noise(4096, 77);
        for (int round = 0; round < 4 * Rounds; ++round) {
            tovarin_status status{};
            expect(tovarin_getstatus(handle, &status) == 0 && status.spiactive == 1);
            expect(tovarin_readflash(handle, buffer.data(), 4096, 5 * Slot) == 0 &&
                   std::equal(buffer.begin(), buffer.end(), old.begin() + 5 * Slot));
            expect(tovarin_writemem(handle, ram.data(), 4096, 0x1000) == 0);
            expect(tovarin_readmem(handle, buffer.data(), 4096, 0x1000) == 0 && buffer == ram);
            tovarin_slot slot{};
            expect(tovarin_getcoreinfo(handle, 5, &slot) == 0);
            expect(tovarin_startcore(handle, 16, nullptr) == TOVARIN_E_ARGUMENT);
        }
    });
    programmer.join();
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    auto expected = old;
    std::fill_n(expected.begin() + 2 * Slot, 2 * Sector, 0xFF);
    std::copy(last_written.begin(), last_written.end(), expected.begin() + 2 * Slot);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), board.flash().begin()));
    EXPECT_TRUE(board.violations().empty());
    tovarin_close(handle);
}

}  // namespace
