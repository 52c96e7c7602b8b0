// Memory helpers and byte order.
#include "io/memory.h"

#include "io/console.h"
#include "io/exit_path.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace {

#ifdef VORKELIN_RECOVERABLE_EXIT
// A host that runs the program repeatedly needs the blocks back between runs.
std::vector<void *> &live_blocks() {
    static std::vector<void *> blocks;
    return blocks;
}
void track(void *p) {
    live_blocks().push_back(p);
}
void untrack(void *p) {
    auto &blocks = live_blocks();
    for (size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i] == p) {
            blocks[i] = blocks.back();
            blocks.pop_back();
            return;
        }
    }
}
#else
void track(void *) {}
void untrack(void *) {}
#endif

} // namespace

void memory_exhausted() {
    console_write(kNoMemoryMessage);
    vorkelin_exit(1);
}

void memory_refuse_zero() {
    console_write(kZeroMemoryMessage);
    vorkelin_exit(-1);
}

void *memory_alloc(uint32_t size) {
    if (size == 0) memory_refuse_zero();
    if (size < 4) size = 4;
    void *p = std::calloc(1, size);
    if (p == nullptr) memory_exhausted();
    track(p);
    return p;
}

void *memory_alloc_array(uint64_t count, size_t elem_size) {
    // Refuse what cannot be addressed rather than let the multiplication wrap.
    if (count > SIZE_MAX / elem_size) memory_exhausted();
    size_t bytes = static_cast<size_t>(count) * elem_size;
    if (bytes < 4) bytes = 4; // also for a count of 0, which callers never ask
    void *p = std::calloc(1, bytes);
    if (p == nullptr) memory_exhausted();
    track(p);
    return p;
}

namespace {

// Blocks that are kept until the process ends are carved one after the other from large chunks,
// which costs one allocation per chunk instead of one per string of a format table.
constexpr size_t kKeptChunk = size_t{1} << 20;

struct KeptChunks {
    char *next = nullptr;
    size_t left = 0;
};

KeptChunks &kept_chunks() {
    static KeptChunks k;
    return k;
}

} // namespace

void *memory_keep(size_t size, size_t alignment) {
    KeptChunks &k = kept_chunks();
    if (size > kKeptChunk / 4) return memory_alloc_array(size, 1);
    // The padding that brings the next block to the alignment (a power of two).
    const size_t pad = (0 - reinterpret_cast<uintptr_t>(k.next)) & (alignment - 1);
    if (pad <= k.left) {
        k.next += pad;
        k.left -= pad;
    } else {
        k.left = 0;
    }
    if (size > k.left) {
        k.next = static_cast<char *>(std::aligned_alloc(4096, kKeptChunk));
        if (k.next == nullptr) memory_exhausted();
        track(k.next);
        // The chunk will be used whole: its pages are made present at once rather than one
        // fault at a time (ignored where the system cannot).
        madvise(k.next, kKeptChunk, MADV_POPULATE_WRITE);
        k.left = kKeptChunk;
    }
    void *p = k.next;
    k.next += size;
    k.left -= size;
    return p;
}

void *memory_realloc(void *ptr, size_t size) {
    untrack(ptr);
    void *p = std::realloc(ptr, size);
    if (p == nullptr) {
        track(ptr);
        console_printf("Can't realloc more memory, requested %u", static_cast<unsigned>(size));
        vorkelin_exit(1);
    }
    track(p);
    return p;
}

void memory_free(void *ptr) {
    if (ptr == nullptr) return;
    const uint32_t marker = kReleasedMarker;
    std::memcpy(ptr, &marker, sizeof marker);
    untrack(ptr);
    std::free(ptr);
}

uint32_t endian_swap(uint32_t val) {
    return (val >> 24) | ((val >> 8) & 0x0000FF00u) | ((val << 8) & 0x00FF0000u) | (val << 24);
}

void memory_adopt(void *ptr) {
    track(ptr);
}

void memory_release_all() {
#ifdef VORKELIN_RECOVERABLE_EXIT
    for (void *p : live_blocks())
        std::free(p);
    live_blocks().clear();
    kept_chunks() = KeptChunks{};
#endif
}
