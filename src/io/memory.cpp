// Memory of a run and byte order.
#include "io/memory.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

void forget(Arena &arena, void *p) {
    std::vector<void *> &blocks = arena.blocks;
    // Blocks released early are mostly the latest ones.
    for (size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i] == p) {
            blocks[i] = blocks.back();
            blocks.pop_back();
            return;
        }
    }
}

} // namespace

Arena::~Arena() {
    for (void *p : blocks)
        std::free(p);
}

Failure memory_exhausted() {
    return {1, kNoMemoryMessage};
}

Failure memory_refused_zero() {
    return {-1, kZeroMemoryMessage};
}

Result<void *> memory_alloc(Arena &arena, uint32_t size) {
    if (size == 0) return memory_refused_zero();
    if (size < 4) size = 4;
    void *p = std::calloc(1, size);
    if (p == nullptr) return memory_exhausted();
    arena.blocks.push_back(p);
    return p;
}

Result<void *> memory_alloc_array(Arena &arena, uint64_t count, size_t elem_size) {
    // Refuse what cannot be addressed rather than let the multiplication wrap.
    if (count > SIZE_MAX / elem_size) return memory_exhausted();
    size_t bytes = static_cast<size_t>(count) * elem_size;
    if (bytes < 4) bytes = 4; // also for a count of 0, which callers never ask
    void *p = std::calloc(1, bytes);
    if (p == nullptr) return memory_exhausted();
    arena.blocks.push_back(p);
    return p;
}

Result<void *> memory_keep_new_chunk(Arena &arena, size_t size) {
    if (size > kKeptChunk / 4) return memory_alloc_array(arena, size, 1);
    // A new chunk begins at a page, aligned for every block; what the old one had left is not
    // used.
    char *chunk = static_cast<char *>(std::aligned_alloc(4096, kKeptChunk));
    if (chunk == nullptr) return memory_exhausted();
    arena.blocks.push_back(chunk);
    // The chunk will be used whole: its pages are made present at once rather than one fault at
    // a time (ignored where the system cannot).
    madvise(chunk, kKeptChunk, MADV_POPULATE_WRITE);
    arena.next = chunk + size;
    arena.left = kKeptChunk - size;
    return static_cast<void *>(chunk);
}

Result<void *> memory_realloc(Arena &arena, void *ptr, size_t size) {
    void *p = std::realloc(ptr, size);
    if (p == nullptr)
        return failure_text(1, "Can't realloc more memory, requested %u",
                            static_cast<unsigned>(size));
    forget(arena, ptr);
    arena.blocks.push_back(p);
    return p;
}

void memory_free(Arena &arena, void *ptr) {
    if (ptr == nullptr) return;
    const uint32_t marker = kReleasedMarker;
    std::memcpy(ptr, &marker, sizeof marker);
    forget(arena, ptr);
    std::free(ptr);
}

uint32_t endian_swap(uint32_t val) {
    return (val >> 24) | ((val >> 8) & 0x0000FF00u) | ((val << 8) & 0x00FF0000u) | (val << 24);
}
