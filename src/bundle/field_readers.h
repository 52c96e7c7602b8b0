// The field readers that the record readers take every field through, and their end-of-file report.
#pragma once
#include "base/failure.h"
#include "io/console.h"
#include "io/input_stream.h"
#include "io/memory.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Field readers of the record readers. Each fills its destination completely, or returns the
// end-of-file report as its failure (status -1); only a string request for more than one string
// (which no reader makes) prints its report and goes on, reading one. A format table is read
// field by field, so the common case, a field that the input buffer holds whole, is inline.
inline Status file_readinto_bytes(InputStream *fd, void *buffer, int size);
inline Status file_readinto_u32(InputStream *fd, uint32_t *buffer, int times);
Status file_readinto_u32_be(InputStream *fd, uint32_t *buffer, int times);
inline Status file_readinto_u8(InputStream *fd, uint8_t *buffer, int times);
inline Status file_readinto_u8_be(InputStream *fd, uint8_t *buffer, int times);
// Reads one zero-terminated string into a block of `arena` of exactly its length plus the
// terminator, kept until the run ends. `length` (optional) receives the number of characters.
Status file_readinto_string(InputStream *fd, Arena &arena, Console &console, char **string,
                            int times, uint32_t *length = nullptr);
void file_readinto_filepos(InputStream *fd, uint32_t *filepos, int times);
// The end-of-file report: "Unexpected end of file:" and the formatted text, as the failure that
// ends the run (the top prints it).
Failure _file_print_error_eof(InputStream *fd, const char *fmt, ...) VORKELIN_PRINTF(2, 3);

// The slow path of file_readinto_bytes: a read past the input buffer, or the end of the input.
Status file_readinto_bytes_unbuffered(InputStream *fd, void *buffer, int size);

inline Status file_readinto_bytes(InputStream *fd, void *buffer, int size) {
    const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    if (stream_read_buffered(fd, buffer, want)) return {};
    return file_readinto_bytes_unbuffered(fd, buffer, size);
}

inline Status file_readinto_u32(InputStream *fd, uint32_t *buffer, int times) {
    static_assert(std::endian::native == std::endian::little);
    // One request for all the values: a short read reports the size of the whole request.
    const int n = std::clamp(times, 0, 16);
    return file_readinto_bytes(fd, buffer, 4 * n);
}

inline Status file_readinto_u8(InputStream *fd, uint8_t *buffer, int times) {
    return file_readinto_bytes(fd, buffer, times);
}

inline Status file_readinto_u8_be(InputStream *fd, uint8_t *buffer, int times) {
    return file_readinto_u8(fd, buffer, times);
}
