// Memory helpers and byte order. Every block comes zero-filled and no helper returns without
// memory: a request that cannot be met prints its message and ends the process.
#pragma once
#include <cstddef>
#include <cstdint>

// The two ways a memory request fails, as the program words them.
inline constexpr const char *kNoMemoryMessage = "Can't alloc more memory";               // status 1
inline constexpr const char *kZeroMemoryMessage = "Can't alloc zero or negative memory"; // -1

// Print the message and end the process: memory that cannot be had (status 1), and a request of
// zero bytes, which is never granted (status -1).
[[noreturn]] void memory_exhausted();
[[noreturn]] void memory_refuse_zero();

// The marker stored in the first four bytes of a block just before it is released.
inline constexpr uint32_t kReleasedMarker = 0xDEADBEAF;

// A new zero-filled block of `size` bytes (at least 4). A request of 0 is refused.
void *memory_alloc(uint32_t size);
// A zero-filled array of `count` (at least 1) elements of `elem_size` bytes. The byte size is
// computed without wrap-around; a size that cannot be had ends the process as exhausted memory.
void *memory_alloc_array(uint64_t count, size_t elem_size);
// A block of `size` bytes (not cleared), aligned to `alignment` (a power of two, at most 16), that
// is kept until the process ends and never released: for the strings and small arrays of the
// records.
void *memory_keep(size_t size, size_t alignment = 1);
// Resizes a block; bytes beyond the old size are not cleared.
void *memory_realloc(void *ptr, size_t size);
// Marks a block with kReleasedMarker and releases it.
void memory_free(void *ptr);

uint32_t endian_swap(uint32_t val);

// Lets memory_release_all take back a block that came from the standard allocator.
void memory_adopt(void *ptr);
// Releases every block handed out so far. Only for hosts that run the program several times in one
// process (the fuzz target); the program itself keeps its records until it ends.
void memory_release_all();
