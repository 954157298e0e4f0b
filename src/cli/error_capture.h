// The lines a run writes on the error stream, remembered for the JSON report's "error".
#pragma once

#include <string>

// While started, every write to stderr still reaches the error stream unchanged and is also
// split into lines here; stopping gives stderr back. Without the C library's support for
// custom streams (fopencookie), nothing is remembered and the lines below stay empty.
void error_capture_start();
void error_capture_stop();

// Forgets what was remembered: the lines below then count from here.
void error_capture_mark();
// The first and the last line since the mark, without the newline; a line still unfinished
// counts as the last one.
std::string error_first_line();
std::string error_last_line();
