// Replaces the global operator new and delete to record the largest request while watched.
#include "largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
} // namespace

void *operator new(size_t n) {
    if (g_watching.load(std::memory_order_relaxed) && n > g_largest.load()) g_largest = n;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    std::free(p);
}

size_t largest_allocation(const std::function<void()> &f) {
    g_largest = 0;
    g_watching = true;
    f();
    g_watching = false;
    return g_largest;
}
