// Field readers.
#include "bundle/field_readers.h"

#include "io/console.h"
#include "io/exit_path.h"
#include "io/memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

void _file_print_error_eof(InputStream *, const char *fmt, ...) {
    console_write("Unexpected end of file:");
    va_list ap;
    va_start(ap, fmt);
    console_vprintf(fmt, ap);
    va_end(ap);
}

void file_readinto_bytes(InputStream *fd, void *buffer, int size) {
    const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    if (stream_read(fd, buffer, want) != want) {
        _file_print_error_eof(fd, "Reading bytestream with size %i\n", size);
        vorkelin_exit(-1);
    }
}

void file_readinto_u32(InputStream *fd, uint32_t *buffer, int times) {
    unsigned char bytes[64];
    const int n = std::clamp(times, 0, 16);
    file_readinto_bytes(fd, bytes, 4 * n);
    for (int i = 0; i < n; ++i) {
        const unsigned char *b = bytes + 4 * i;
        buffer[i] =
            uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
}

void file_readinto_u32_be(InputStream *fd, uint32_t *buffer, int times) {
    file_readinto_u32(fd, buffer, times);
    for (int i = 0; i < std::clamp(times, 0, 16); ++i)
        buffer[i] = endian_swap(buffer[i]);
}

void file_readinto_u8(InputStream *fd, uint8_t *buffer, int times) {
    file_readinto_bytes(fd, buffer, times);
}

void file_readinto_u8_be(InputStream *fd, uint8_t *buffer, int times) {
    file_readinto_u8(fd, buffer, times);
}

void file_readinto_string(InputStream *fd, char **string, int times, uint32_t *length) {
    if (times != 1) _file_print_error_eof(fd, "Array of strings not supported");
    // Most strings lie whole in the buffer: find the terminator there and copy once.
    const unsigned char *data = nullptr;
    const size_t avail = stream_peek(fd, &data);
    if (const void *zero = avail > 0 ? std::memchr(data, 0, avail) : nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - data);
        char *s = static_cast<char *>(memory_keep(n + 1));
        std::memcpy(s, data, n);
        s[n] = '\0';
        stream_advance(fd, n + 1);
        *string = s;
        if (length != nullptr) *length = static_cast<uint32_t>(n);
        return;
    }
    // A string that runs past the buffer grows a scratch block, then moves to a block of its own
    // length: a format table of many small strings must not hold a large block per string.
    size_t buffer_size = 2048;
    char *scratch = static_cast<char *>(memory_alloc(static_cast<uint32_t>(buffer_size)));
    size_t count = 0;
    for (;;) {
        if (count >= buffer_size) {
            buffer_size *= 2;
            scratch = static_cast<char *>(memory_realloc(scratch, buffer_size));
        }
        const int c = stream_getc(fd);
        if (c < 0) {
            _file_print_error_eof(fd, "Reading string failed\n");
            vorkelin_exit(-1);
        }
        scratch[count++] = static_cast<char>(c);
        if (c == 0) break;
    }
    char *s = static_cast<char *>(memory_keep(count));
    std::memcpy(s, scratch, count);
    memory_free(scratch);
    *string = s;
    if (length != nullptr) *length = static_cast<uint32_t>(count - 1);
}

void file_readinto_filepos(InputStream *fd, uint32_t *filepos, int) {
    *filepos = stream_tell(fd);
}
