// Memory of a run and byte order. Records and their strings come from the run's arena, which
// gives everything back when the run ends. Every block comes zero-filled (but the kept ones, which
// their callers fill), and a request that cannot be met comes back as a failure, in the program's
// own words.
#pragma once
#include "base/failure.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The two ways a memory request fails, as the program words them.
inline constexpr const char *kNoMemoryMessage = "Can't alloc more memory";               // status 1
inline constexpr const char *kZeroMemoryMessage = "Can't alloc zero or negative memory"; // -1

// Memory that cannot be had (status 1), and a request of zero bytes, which is never granted
// (status -1).
Failure memory_exhausted();
Failure memory_refused_zero();

// The marker stored in the first four bytes of a block just before it is released.
inline constexpr uint32_t kReleasedMarker = 0xDEADBEAF;

// The blocks of one run: every one it hands out is released when the arena goes, at the latest.
struct Arena {
    std::vector<void *> blocks; // from the standard allocator, not yet released
    // Blocks that are kept for the whole run are carved one after the other from large chunks,
    // which costs one allocation per chunk instead of one per string of a format table.
    char *next = nullptr;
    size_t left = 0;

    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena();
};

// A new zero-filled block of `size` bytes (at least 4). A request of 0 is refused.
Result<void *> memory_alloc(Arena &arena, uint32_t size);
// A zero-filled array of `count` (at least 1) elements of `elem_size` bytes. The byte size is
// computed without wrap-around; a size that cannot be had is exhausted memory.
Result<void *> memory_alloc_array(Arena &arena, uint64_t count, size_t elem_size);
// A block of `size` bytes (not cleared), aligned to `alignment` (a power of two, at most 16), that
// is kept until the arena goes and never released before: for the strings and small arrays of
// the records. Inline: a format table takes one for every string.
inline Result<void *> memory_keep(Arena &arena, size_t size, size_t alignment = 1);
// The slow path of memory_keep: a new chunk, or a block of its own for a large request.
Result<void *> memory_keep_new_chunk(Arena &arena, size_t size);
// Resizes a block; bytes beyond the old size are not cleared.
Result<void *> memory_realloc(Arena &arena, void *ptr, size_t size);
// Marks a block with kReleasedMarker and releases it.
void memory_free(Arena &arena, void *ptr);

uint32_t endian_swap(uint32_t val);

// Chunks of kept blocks; a request larger than a quarter of one gets a block of its own.
inline constexpr size_t kKeptChunk = size_t{1} << 20;

inline Result<void *> memory_keep(Arena &arena, size_t size, size_t alignment) {
    // The padding that brings the next block to the alignment (a power of two).
    const size_t pad = (0 - reinterpret_cast<uintptr_t>(arena.next)) & (alignment - 1);
    if (size > kKeptChunk / 4 || pad > arena.left || size > arena.left - pad)
        return memory_keep_new_chunk(arena, size);
    void *p = arena.next + pad;
    arena.next += pad + size;
    arena.left -= pad + size;
    return p;
}
