// How much the tool adds to each exchange with the board. Every operation is run against the
// in-process board model and compared with a bare loop that makes the same transfers through
// the same fake bus and the same model: the difference is the tool's own cost.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board_on_fake_bus.h"
#include "flash/core_image.h"
#include "fresh_process.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "test_bytes.h"
#include "virtual_clock.h"

namespace {

constexpr std::uint32_t Megabyte = 1024 * 1024;
std::uint64_t progress_calls = 0;

// Stands in for the console line, whose printing is bounded by the meter: at most 1,001
// calls per operation, however many exchanges it makes.
void count_progress(void* /*user*/, std::uint32_t /*done*/, std::uint32_t /*total*/,
                    const char* /*label*/) {
    benchmark::DoNotOptimize(++progress_calls);
}

// An open connection to a fresh board, as the tool has it after start-up. The operations are
// the library's public calls, as a program makes them.
struct Session {
    Session() {
        process.plug_board();
        fake_usb::record_calls(false);
        process.open_connection();
        tovarin_set_progress(board(), count_progress, nullptr);
    }

    tovarin_board* board() { return &process.handle(); }

    FreshProcess process;
};

// The transfers of the bare loops go through a handle of their own on the session's board.
libusb_device_handle* bare_handle = nullptr;

struct BareHandle {
    BareHandle() {
        libusb_device** list = nullptr;
        if (libusb_get_device_list(nullptr, &list) > 0) {
            libusb_open(list[0], &bare_handle);
        }
        libusb_free_device_list(list, 1);
    }
    ~BareHandle() {
        libusb_close(bare_handle);
        bare_handle = nullptr;
    }
    BareHandle(const BareHandle&) = delete;
    BareHandle& operator=(const BareHandle&) = delete;
};

int transfer(unsigned char endpoint, Packet& packet, unsigned int timeout) {
    int transferred = 0;
    return libusb_interrupt_transfer(bare_handle, endpoint,
                                     reinterpret_cast<unsigned char*>(&packet), PacketSize,
                                     &transferred, timeout);
}

void per_exchange(benchmark::State& state, std::uint64_t exchanges) {
    state.counters["exchanges"] = static_cast<double>(exchanges);
    // Seconds per exchange; the table prints it with an SI prefix (n for nanoseconds).
    state.counters["per_exchange"] = benchmark::Counter(
        static_cast<double>(exchanges),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadMemory(benchmark::State& state) {
    Session session;
    std::vector<std::uint8_t> buffer(Megabyte);
    for (auto _ : state) {
        if (tovarin_readmem(session.board(), buffer.data(), Megabyte, 0) != 0) {
            state.SkipWithError("readMemory failed");
        }
    }
    per_exchange(state, Megabyte / PacketPayloadSize);
}

void BM_BareMemoryExchanges(benchmark::State& state) {
    Session session;
    const BareHandle handle;
    std::vector<std::uint8_t> buffer(Megabyte);
    for (auto _ : state) {
        for (std::uint32_t address = 0; address < Megabyte; address += 32) {
            Packet packet = make_request(CMD_MEM_READ);
            put_le32(packet.payload, address);
            transfer(EndpointOut, packet, WriteTimeout);
            if (transfer(EndpointIn, packet, MemReadReplyTimeout) != 0) {
                state.SkipWithError("bare exchange failed");
            }
            std::copy_n(packet.payload.begin(), PacketPayloadSize, buffer.begin() + address);
        }
    }
    per_exchange(state, Megabyte / PacketPayloadSize);
}

void BM_ReadFlash(benchmark::State& state) {
    Session session;
    std::vector<std::uint8_t> buffer(Megabyte);
    for (auto _ : state) {
        if (tovarin_readflash(session.board(), buffer.data(), Megabyte, 0x300000) != 0) {
            state.SkipWithError("tovarin_readflash failed");
        }
    }
    per_exchange(state, Megabyte / PacketPayloadSize);
}

void BM_BareFlashExchanges(benchmark::State& state) {
    Session session;
    const BareHandle handle;
    // The board honours flash commands only after the flash access, which a read sends.
    std::array<std::uint8_t, PacketPayloadSize> unit{};
    tovarin_readflash(session.board(), unit.data(), PacketPayloadSize, 0);
    std::vector<std::uint8_t> buffer(Megabyte + PacketPayloadSize);
    for (auto _ : state) {
        Packet pointer = make_request(CMD_FLASH_SET_READ_ADDR);
        put_le32(pointer.payload, 0x300000);
        transfer(EndpointOut, pointer, WriteTimeout);
        for (std::uint32_t done = 0; done < Megabyte; done += 32) {
            Packet packet = make_request(CMD_FLASH_READ);
            transfer(EndpointOut, packet, WriteTimeout);
            if (transfer(EndpointIn, packet, FlashReadReplyTimeout) != 0) {
                state.SkipWithError("bare exchange failed");
            }
            std::copy_n(packet.payload.begin(), PacketPayloadSize, buffer.begin() + done);
        }
    }
    per_exchange(state, Megabyte / PacketPayloadSize);
}

// The example core: a 368,008-byte bitstream and a 16,384-byte ROM in slot 3. The bitstream
// has the long runs of erased bytes that real ones have.
std::vector<std::uint8_t> example_image() {
    std::vector<std::uint8_t> bitstream = noise(368'008, 12'345);
    for (std::size_t i = 0; i < bitstream.size(); ++i) {
        if ((i / 4096) % 5 == 4) {  // every fifth 4 KiB block unused
            bitstream[i] = 0xFF;
        }
    }
    std::vector<std::uint8_t> image(SlotSize, 0xFF);
    const std::uint32_t length = tovarin::flash::rbf_to_slot(image, bitstream, 368'008);
    for (std::uint32_t i = 0; i < 16'384; ++i) {
        image[length + i] = static_cast<std::uint8_t>(i * 7);
    }
    return image;
}

constexpr std::uint32_t ExampleProgrammed = 6 * SectorSize;

void BM_FlashExampleCore(benchmark::State& state) {
    Session session;
    const auto image = example_image();
    auto& board = session.process.board();
    const std::uint64_t before = board.packets_received();
    for (auto _ : state) {
        if (tovarin_writeflash(session.board(), image.data(), ExampleProgrammed, 0x300000, 0) !=
            0) {
            state.SkipWithError("tovarin_writeflash failed");
        }
    }
    const auto iterations = static_cast<std::uint64_t>(state.iterations());
    const std::uint64_t packets = (board.packets_received() - before) / iterations;
    for (const auto& [name, opcode] :
         std::map<std::string, std::uint8_t>{{"erase", CMD_FLASH_ERASE_SECTOR},
                                             {"write", CMD_FLASH_WRITE},
                                             {"set_write_addr", CMD_FLASH_SET_WRITE_ADDR}}) {
        state.counters[name] = static_cast<double>(board.count(opcode) / iterations);
    }
    per_exchange(state, packets);
}

// The same packets as the example core's programming, sent without the tool around them.
void BM_BareFlashExampleExchanges(benchmark::State& state) {
    Session session;
    const auto image = example_image();
    auto& board = session.process.board();
    const BareHandle handle;
    board.record_trace(true);
    tovarin_writeflash(session.board(), image.data(), ExampleProgrammed, 0x300000, 0);
    board.record_trace(false);
    std::vector<std::pair<Packet, bool>> script;  // request, and whether a reply follows
    const auto& trace = board.trace();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        // The recording run already holds the flash access; a replayed one would need its pause.
        if (trace[i].direction == tovarin_emu::Direction::HostToDevice &&
            trace[i].bytes[0] != CMD_FLASH_ACCESS) {
            Packet packet;
            std::memcpy(&packet, trace[i].bytes.data(), PacketSize);
            const bool answered = i + 1 < trace.size() &&
                                  trace[i + 1].direction == tovarin_emu::Direction::DeviceToHost;
            script.emplace_back(packet, answered);
        }
    }
    for (auto _ : state) {
        for (auto [packet, answered] : script) {
            transfer(EndpointOut, packet, WriteTimeout);
            if (answered && transfer(EndpointIn, packet, EraseReplyTimeout) != 0) {
                state.SkipWithError("bare exchange failed");
            }
        }
    }
    per_exchange(state, script.size());
}

void BM_RbfToSlot(benchmark::State& state) {
    std::vector<std::uint8_t> bitstream(MaxBitstreamSize);
    for (std::size_t i = 0; i < bitstream.size(); ++i) {
        bitstream[i] = static_cast<std::uint8_t>(i * 31);
    }
    std::vector<std::uint8_t> image(SlotSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovarin::flash::rbf_to_slot(image, bitstream, MaxBitstreamSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MaxBitstreamSize);
}

BENCHMARK(BM_ReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMemoryExchanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFlash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFlashExchanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashExampleCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFlashExampleExchanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbfToSlot)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, each operation's time per exchange against its bare loop.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("per_exchange");
            // With repetitions, the median stands for the benchmark.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (it != run.counters.end() && (single || median)) {
                per_exchange_[run.run_name.function_name] = it->second.value * 1e9;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nhost cost per exchange (tool vs bare transfers through the same model)\n");
        for (const auto& [tool, bare] :
             {std::pair{"BM_ReadMemory", "BM_BareMemoryExchanges"},
              std::pair{"BM_ReadFlash", "BM_BareFlashExchanges"},
              std::pair{"BM_FlashExampleCore", "BM_BareFlashExampleExchanges"}}) {
            const auto t = per_exchange_.find(tool);
            const auto b = per_exchange_.find(bare);
            if (t != per_exchange_.end() && b != per_exchange_.end()) {
                std::printf("  %-22s %8.1f ns  bare %8.1f ns  ratio %.3f\n", tool, t->second,
                            b->second, t->second / b->second);
            }
        }
    }

  private:
    std::map<std::string, double> per_exchange_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
