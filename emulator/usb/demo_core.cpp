// tovarin-demo-core: writes a made-up core for demonstrations.
//
// The same bytes on every run: a bitstream file with the long 0xFF and 0x00 stretches of
// real ones, and a small ROM.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// Builds a bitstream and a ROM in memory and writes them to the two paths given. The bitstream
// comes from a generator with a fixed seed, the ROM from arithmetic on the byte's index. main
// writes the bitstream first and skips the ROM when that fails.
constexpr std::size_t BitstreamBytes = 368'008;
constexpr std::size_t RomBytes = 16'384;

class Random {
  public:
    std::uint32_t next() {
        // The seed must not be 0: shifts and XORs would keep the state at 0 for good.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        // Both ends count: between(40, 3000) takes the remainder by 2961 and adds 40.
        return low + next() % (high - low + 1);
    }

  private:
    std::uint32_t state_ = 0x2545F491;
};

std::vector<std::uint8_t> bitstream() {
    Random random;
    std::vector<std::uint8_t> bytes(64, 0xFF);  // leading padding
    for (const std::uint8_t sync : {0x6A, 0x6A, 0x6A, 0x6A}) {
        bytes.push_back(sync);
    }
    // The last run may overshoot; the resize below cuts it to the exact size.
    while (bytes.size() < BitstreamBytes) {
        const std::uint32_t kind = random.between(0, 99);
        if (kind < 55) {  // configuration frames
            const std::uint32_t length = random.between(256, 4096);
            for (std::uint32_t i = 0; i < length; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(random.next() >> 24));
            }
        } else if (kind < 85) {  // unused logic: 0xFF
            bytes.insert(bytes.end(), random.between(40, 3000), 0xFF);
        } else {  // empty memory blocks: 0x00
            bytes.insert(bytes.end(), random.between(16, 512), 0x00);
        }
    }
    bytes.resize(BitstreamBytes);
    return bytes;
}

std::vector<std::uint8_t> rom() {
    constexpr std::string_view Banner = "TOVARIN DEMO ROM";
    std::vector<std::uint8_t> bytes(RomBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The shifted term makes neighbouring 256-byte pages differ: index 0 gives 0x00, index 256
        // gives 0x01.
        bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    }
    std::copy(Banner.begin(), Banner.end(), bytes.begin());
    return bytes;
}

bool write(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what is still buffered, so it can fail after a full fwrite; called first,
    // it closes the file in both cases.
    if (std::fclose(file) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: tovarin-demo-core BITSTREAM.rbf ROM.rom\n", stderr);
        return 2;
    }
    return write(argv[1], bitstream()) && write(argv[2], rom()) ? 0 : 1;
}
