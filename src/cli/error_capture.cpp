// Remembering the error stream's lines by passing stderr through a custom stream.
//
// Every layer writes its failures with a plain fprintf(stderr, ...), and libusb's own log does
// too; taking the lines where they all meet keeps those layers as they are.
#include "cli/error_capture.h"

#include <cstdio>

namespace {

struct Recorder {
    std::FILE* original = nullptr;  // the real error stream while capturing
    std::FILE* through = nullptr;   // what stderr points to while capturing
    std::string first;
    std::string last;
    std::string current;  // the line being written
    bool have_first = false;
};

Recorder recorder;

#if defined(__GLIBC__)
void take_bytes(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            recorder.current += bytes[i];
            continue;
        }
        recorder.last = std::move(recorder.current);
        recorder.current.clear();
        if (!recorder.have_first) {
            recorder.first = recorder.last;
            recorder.have_first = true;
        }
    }
}

ssize_t write_through(void* /*cookie*/, const char* bytes, std::size_t size) {
    take_bytes(bytes, size);
    // The real stream is unbuffered: the line shows at once, as without the capture.
    const std::size_t written = std::fwrite(bytes, 1, size, recorder.original);
    return written == 0 && size != 0 ? -1 : static_cast<ssize_t>(written);
}
#endif

}  // namespace

void error_capture_start() {
    error_capture_mark();
#if defined(__GLIBC__)
    if (recorder.through != nullptr) {
        return;
    }
    const cookie_io_functions_t functions{
        .read = nullptr, .write = write_through, .seek = nullptr, .close = nullptr};
    std::FILE* through = fopencookie(nullptr, "w", functions);
    if (through == nullptr) {
        return;  // the lines go out as ever; only the report lacks them
    }
    std::setvbuf(through, nullptr, _IONBF, 0);
    recorder.original = stderr;
    recorder.through = through;
    stderr = through;
#endif
}

void error_capture_stop() {
#if defined(__GLIBC__)
    if (recorder.through == nullptr) {
        return;
    }
    stderr = recorder.original;
    std::fclose(recorder.through);
    recorder.through = nullptr;
    recorder.original = nullptr;
#endif
}

void error_capture_mark() {
    recorder.first.clear();
    recorder.last.clear();
    recorder.current.clear();
    recorder.have_first = false;
}

std::string error_first_line() {
    return recorder.have_first ? recorder.first : recorder.current;
}

std::string error_last_line() {
    return recorder.current.empty() ? recorder.last : recorder.current;
}
