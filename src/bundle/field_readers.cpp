// Field readers.
#include "bundle/field_readers.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

Failure _file_print_error_eof(InputStream *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Failure f{-1, "Unexpected end of file:" + format_text(fmt, ap)};
    va_end(ap);
    return f;
}

// A negative size counts as a request for nothing and succeeds.
Status file_readinto_bytes_unbuffered(InputStream *fd, void *buffer, int size) {
    const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    if (stream_read(fd, buffer, want) != want)
        return _file_print_error_eof(fd, "Reading bytestream with size %i\n", size);
    return {};
}

// The values arrive in the machine's little-endian order and are then swapped in place: bytes 00
// 00 00 03 load as 0x03000000 and become 3. The loop's clamp must match the one in
// file_readinto_u32, or values that were not read would be swapped.
Status file_readinto_u32_be(InputStream *fd, uint32_t *buffer, int times) {
    if (Status s = file_readinto_u32(fd, buffer, times); !s) return s;
    for (int i = 0; i < std::clamp(times, 0, 16); ++i)
        buffer[i] = endian_swap(buffer[i]);
    return {};
}

Status file_readinto_string(InputStream *fd, Arena &arena, Console &console, char **string,
                            int times, uint32_t *length) {
    if (times != 1)
        console_write(console, _file_print_error_eof(fd, "Array of strings not supported").message);
    // Most strings lie whole in the buffer: find the terminator there and copy once.
    const unsigned char *data = nullptr;
    // Peeking consumes nothing. If no terminator is found, the slow path below starts again at the
    // string's first byte.
    const size_t avail = stream_peek(fd, &data);
    if (const void *zero = avail > 0 ? std::memchr(data, 0, avail) : nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - data);
        Result<void *> block = memory_keep(arena, n + 1);
        if (!block) return block.take_failure();
        char *s = static_cast<char *>(*block);
        std::memcpy(s, data, n);
        s[n] = '\0';
        // Steps over the terminator too, so the next field starts right behind it.
        stream_advance(fd, n + 1);
        *string = s;
        if (length != nullptr) *length = static_cast<uint32_t>(n);
        return {};
    }
    // A string that runs past the buffer grows a scratch block, then moves to a block of its own
    // length: a format table of many small strings must not hold a large block per string.
    size_t buffer_size = 2048;
    Result<void *> first = memory_alloc(arena, static_cast<uint32_t>(buffer_size));
    if (!first) return first.take_failure();
    char *scratch = static_cast<char *>(*first);
    size_t count = 0;
    for (;;) {
        // Makes room before a byte is taken: 2047 characters and their terminator fit the first
        // block, and one more doubles it to 4096.
        if (count >= buffer_size) {
            buffer_size *= 2;
            Result<void *> grown = memory_realloc(arena, scratch, buffer_size);
            if (!grown) {
                // A failed growth leaves the old block allocated, so it is freed here.
                memory_free(arena, scratch);
                return grown.take_failure();
            }
            scratch = static_cast<char *>(*grown);
        }
        const int c = stream_getc(fd);
        if (c < 0) {
            memory_free(arena, scratch);
            return _file_print_error_eof(fd, "Reading string failed\n");
        }
        // The zero is stored before the test, so `count` includes it: "abc" ends with count 4 and
        // a reported length of 3.
        scratch[count++] = static_cast<char>(c);
        if (c == 0) break;
    }
    Result<void *> block = memory_keep(arena, count);
    if (!block) {
        memory_free(arena, scratch);
        return block.take_failure();
    }
    char *s = static_cast<char *>(*block);
    std::memcpy(s, scratch, count);
    // Freed only after the copy, which reads from it.
    memory_free(arena, scratch);
    *string = s;
    if (length != nullptr) *length = static_cast<uint32_t>(count - 1);
    return {};
}

// Consumes no input: it records where the next field starts.
void file_readinto_filepos(InputStream *fd, uint32_t *filepos, int) {
    *filepos = stream_position_u32(fd);
}
