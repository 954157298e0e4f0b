// parallel_boards: one process programs several boards at once, one thread and one handle per
// board, through the library's public calls only.
//
//   parallel_boards [--verify] SLOT IMAGE...
//
// Board k (port 1-k, as tovarin-emu --boards numbers them) gets the Kth image at the slot's
// address. Prints one line per board, "1-3 ok 12.31 s" or "1-3 timeout: <the cause>", and
// exits 0 when every board was programmed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tovarin.h"

namespace {

struct Job {
    std::string port;
    std::vector<std::uint8_t> image;
    int result = 0;
    std::string failure;
    double seconds = 0;
};

// Everything a board's thread touches is its own: its handle, its image, its result.
void program(Job& job, std::uint32_t address, bool verify) {
    const auto start = std::chrono::steady_clock::now();
    tovarin_board* board = nullptr;
    job.result = tovarin_open(job.port.c_str(), &board);
    if (job.result == 0) {
        job.result = tovarin_writeflash(board, job.image.data(),
                                        static_cast<std::uint32_t>(job.image.size()), address,
                                        verify ? 1 : 0);
    }
    if (job.result < 0) {
        job.failure = board != nullptr ? tovarin_error_message(board) : "out of memory";
    }
    tovarin_close(board);
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> words(argv + 1, argv + argc);
    const bool verify = !words.empty() && words.front() == "--verify";
    if (verify) {
        words.erase(words.begin());
    }
    if (words.size() < 2) {
        std::fputs("usage: parallel_boards [--verify] SLOT IMAGE...\n", stderr);
        return 2;
    }
    const auto slot =
        static_cast<std::uint32_t>(std::strtoul(std::string(words[0]).c_str(), nullptr, 0));
    std::vector<Job> jobs;
    for (std::size_t k = 1; k < words.size(); ++k) {
        std::ifstream file{std::string(words[k]), std::ios::binary};
        if (!file) {
            std::fprintf(stderr, "parallel_boards: cannot read %s\n",
                         std::string(words[k]).c_str());
            return 2;
        }
        Job& job = jobs.emplace_back();
        job.port = "1-" + std::to_string(k);
        job.image.assign(std::istreambuf_iterator<char>(file), {});
    }
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        threads.emplace_back(program, std::ref(job), slot * TOVARIN_SLOT_BYTES, verify);
    }
    int failed = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        threads[k].join();
        const Job& job = jobs[k];
        if (job.result == 0) {
            std::printf("%s ok %.2f s\n", job.port.c_str(), job.seconds);
        } else {
            std::printf("%s %s: %s\n", job.port.c_str(), tovarin_error_name(job.result),
                        job.failure.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
