// The bundle input stream and its readers, the buffered output file, and the path helpers.
#pragma once
#include "messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The bundle file, read through one large buffer at positions (pread). Positions are unsigned
// 32-bit values as the format defines them; the stream itself keeps a 64-bit offset so that files
// between 2 GiB and 4 GiB are positioned and reported correctly.
struct InputStream {
    int fd = -1;
    uint64_t pos = 0;
    uint64_t file_size = 0; // as seen when the file was opened
    // Reads stop here: the file size, or the end of the asset being dumped while reads are
    // confined to it.
    uint64_t end = 0;
    // A read came back short since the last absolute seek: the input is exhausted.
    bool exhausted = false;
    unsigned char *buf = nullptr;
    size_t buf_cap = 0;
    uint64_t buf_start = 0;
    size_t buf_len = 0;
    size_t next_fill = 0;
};

// Opens `filename` for reading. Input that cannot be read at positions (a pipe, a socket) is
// refused. Returns false with errno set on failure (ESPIPE for such input).
bool stream_open(InputStream *s, const char *filename);
void stream_close(InputStream *s);

// Reads up to `n` bytes; returns how many were read. A short read marks the stream exhausted.
size_t stream_read(InputStream *s, void *dst, size_t n);
// stream_read for small reads that the buffer usually holds whole.
inline size_t stream_read_small(InputStream *s, void *dst, size_t n) {
    if (s->pos >= s->buf_start && s->buf_len >= n && s->pos - s->buf_start <= s->buf_len - n) {
        std::memcpy(dst, s->buf + (s->pos - s->buf_start), n);
        s->pos += n;
        return n;
    }
    return stream_read(s, dst, n);
}
// One byte, or -1 at the end of the input.
int stream_getc(InputStream *s);
inline uint32_t stream_tell(const InputStream *s) {
    return static_cast<uint32_t>(s->pos);
}
void stream_seek_abs(InputStream *s, uint32_t position);
void stream_seek_rel(InputStream *s, uint32_t forward);
// Sets where reads stop (at most the file size): nothing at or past `end` is read, also from what
// the buffer already holds.
void stream_set_end(InputStream *s, uint64_t end);
// Bytes left from the position to the end of what may be read.
uint64_t stream_remaining(const InputStream *s);
// The bytes buffered at the position (filling the buffer when it holds none); 0 at the end.
size_t stream_peek(InputStream *s, const unsigned char **data);
// Calls `sink(data, len)` for up to `n` consecutive input bytes, in chunks, without holding them
// all; returns how many bytes were delivered.
template <typename Sink> uint64_t stream_consume(InputStream *s, uint64_t n, Sink &&sink);
// Like stream_consume, but leaves the position where it is: the same bytes can then be consumed.
template <typename Sink> uint64_t stream_look(InputStream *s, uint64_t n, Sink &&sink);
// Copies up to `n` input bytes to the file descriptor `out` at its current offset; returns how
// many bytes reached it, and sets *write_failed (with errno) when the output refused bytes that
// were read.
uint64_t stream_copy_to_fd(InputStream *s, int out, uint64_t n, bool *write_failed);

// Field readers of the record readers. Each fills its destination completely or ends the process
// with the end-of-file report; only a string request for more than one string (which no reader
// makes) prints its report and goes on, reading one.
void file_readinto_bytes(InputStream *fd, void *buffer, int size);
void file_readinto_u32(InputStream *fd, uint32_t *buffer, int times);
void file_readinto_u32_be(InputStream *fd, uint32_t *buffer, int times);
void file_readinto_u8(InputStream *fd, uint8_t *buffer, int times);
void file_readinto_u8_be(InputStream *fd, uint8_t *buffer, int times);
// Reads one zero-terminated string into a block of exactly its length plus the terminator, kept
// until the process ends.
// `length` (optional) receives the number of characters.
void file_readinto_string(InputStream *fd, char **string, int times, uint32_t *length = nullptr);
void file_readinto_filepos(InputStream *fd, uint32_t *filepos, int times);
void _file_print_error_eof(InputStream *fd, const char *fmt, ...) VORKELIN_PRINTF(2, 3);

// The path without its last extension (cut at the last '.' anywhere in it), as new heap text.
char *filename_noext(const char *file);
// 1 when a file or directory of that name exists or cannot be examined, 0 when it does not exist.
int fileordir_present(const char *filedir);

template <typename Sink> uint64_t stream_consume(InputStream *s, uint64_t n, Sink &&sink) {
    uint64_t done = 0;
    while (done < n) {
        const unsigned char *data = nullptr;
        size_t avail = stream_peek(s, &data);
        if (avail == 0) {
            s->exhausted = true;
            break;
        }
        if (avail > n - done) avail = static_cast<size_t>(n - done);
        sink(data, avail);
        s->pos += avail;
        done += avail;
    }
    return done;
}

template <typename Sink> uint64_t stream_look(InputStream *s, uint64_t n, Sink &&sink) {
    const uint64_t start = s->pos;
    const bool exhausted = s->exhausted;
    const uint64_t done = stream_consume(s, n, sink);
    s->pos = start;
    s->exhausted = exhausted;
    return done;
}
