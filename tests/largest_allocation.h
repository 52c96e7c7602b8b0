// The largest single allocation through operator new while a function runs: a test's way to
// see that a hostile declared size reaches no allocation. The test binary that links
// largest_allocation.cpp replaces the global operator new and delete.
#pragma once

#include <cstddef>
#include <functional>

size_t largest_allocation(const std::function<void()> &f);
