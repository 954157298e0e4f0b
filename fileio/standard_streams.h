// The three standard streams under any of their names, and the ones a process found closed.
#pragma once

namespace fileio {

// The standard streams that were closed when the process started.
struct ClosedStreams {
    bool input = false;
    bool output = false;
};

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, and says which
// were. Called first: otherwise the first file the process opens (libusb's eventfd among
// them) takes that number, and whatever was meant for the stream goes into it.
ClosedStreams fill_closed_standard_streams();

// A name of the stream itself ("-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0").
bool is_standard_input_name(const char* name);
bool is_standard_output_name(const char* name);

// Whether reading or writing `name` reaches the process's own stream: one of its names, or
// the very file or pipe the stream is connected to. A terminal is shared by many names and
// programs, so only its names count.
bool names_standard_input(const char* name);
bool names_standard_output(const char* name);
bool names_standard_error(const char* name);

}  // namespace fileio
