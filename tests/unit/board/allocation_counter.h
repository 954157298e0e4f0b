#pragma once

#include <cstddef>

// Allocations through the global operator new of this executable since it started.
std::size_t allocations_so_far();
