// Counts the heap allocations that a test's code makes.
#pragma once

#include <cstddef>

// Allocations through the global operator new of this executable since it started.
std::size_t allocations_so_far();
