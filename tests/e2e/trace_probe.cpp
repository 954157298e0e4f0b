// trace_probe: a program on libtovarin, as any would link it, that runs a status query, a
// read, a verified write and a version query on the only board at TOVARIN_LEVEL_COMMANDS. It
// prints the command trace on the standard output and the library's other lines on the
// error stream, each line as said; its exit status is 0 when every call succeeded.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tovarin.h"

namespace {

void print_line(void* /*user*/, int level, const char* line) {
    std::fprintf(level == TOVARIN_LEVEL_COMMANDS ? stdout : stderr, "%s\n", line);
}

}  // namespace

int main() {
    tovarin_board* board = nullptr;
    if (tovarin_create(&board) != 0) {
        return 1;
    }
    tovarin_set_messages(board, print_line, nullptr);
    tovarin_set_message_level(board, TOVARIN_LEVEL_COMMANDS);
    int failures = tovarin_connect(board, nullptr) == 0 ? 0 : 1;
    tovarin_status status{};
    failures += tovarin_getstatus(board, &status) == 0 ? 0 : 1;
    std::vector<std::uint8_t> bytes(0x10000);
    failures += tovarin_readflash(board, bytes.data(), 1000, 0x300000) == 0 ? 0 : 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    failures += tovarin_writeflash(board, bytes.data(), 0x10000, 0x200000, 1) == 0 ? 0 : 1;
    failures += tovarin_getversion(board, nullptr, nullptr) == 0 ? 0 : 1;
    tovarin_close(board);
    return failures == 0 ? 0 : 1;
}
