// The bundle input stream: the file read through one large buffer at positions (pread). It alone
// keeps the position, where reads stop and whether the input ran out; everything else asks it.
#pragma once
#include "base/failure.h"
#include "io/memory.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

class InputStream;

// Opens `filename` for reading, with its buffer from `arena`. Input that cannot be read at
// positions (a pipe, a socket) is refused. Returns 0 when it is open, else the errno of the failed
// open (ESPIPE for such input); a buffer that cannot be had is a failure.
Result<int> stream_open(InputStream *s, Arena &arena, const char *filename);
// The same for a file that is open already as `fd`, which the stream then owns (and closes, also
// when it refuses it); `decompressed` when the file is the raw form of a compressed bundle.
Result<int> stream_open_fd(InputStream *s, Arena &arena, int fd, bool decompressed = false);
// Whether the stream reads the raw form of a compressed bundle (whose header keeps the compressed
// form's signature).
bool stream_decompressed(const InputStream *s);
// Closes the file and gives the buffer back; a closed stream stays closed.
void stream_close(InputStream *s);
// From now on the stream notes its position in `position` where reading moves on by a block (the
// progress line shows it).
void stream_note_progress(InputStream *s, std::atomic<uint64_t> *position);
uint64_t stream_file_size(const InputStream *s);
// The descriptor of the open file (-1 when closed): to read it at positions as it is.
int stream_descriptor(const InputStream *s);
// Reads up to `n` bytes at `position` of the file, wherever the stream stands and whatever its
// bounds, leaving the stream as it is; returns how many the file has there (0 on a failed read).
size_t stream_read_at(const InputStream *s, void *dst, size_t n, uint64_t position);

// Reads up to `n` bytes; returns how many were read. A short read marks the stream exhausted.
size_t stream_read(InputStream *s, void *dst, size_t n);
// Reads `n` bytes when the buffer holds them all at the position: the fast path of a small read.
// Returns false, having read nothing, when it does not.
inline bool stream_read_buffered(InputStream *s, void *dst, size_t n);
// An n-byte little-endian value (n = 1, 2, 4 or 8); bytes that the input does not have read as
// zeros and mark the stream exhausted.
inline uint64_t stream_read_le(InputStream *s, unsigned n);
// One byte, or -1 at the end of the input.
int stream_getc(InputStream *s);
// The position: whole, and as the format's unsigned 32-bit value (positions and offsets in the
// records, and the walk's alignment, are 32-bit).
inline uint64_t stream_position(const InputStream *s);
inline uint32_t stream_position_u32(const InputStream *s);
// Whether a read came back short since the last absolute seek.
inline bool stream_exhausted(const InputStream *s);
void stream_seek_abs(InputStream *s, uint32_t position);
void stream_seek_rel(InputStream *s, uint32_t forward);
// Sets where reads stop (at most the file size): nothing at or past `end` is read, also from what
// the buffer already holds. stream_unconfine lifts it again.
void stream_set_end(InputStream *s, uint64_t end);
void stream_unconfine(InputStream *s);
// Bytes left from the position to the end of what may be read.
uint64_t stream_remaining(const InputStream *s);
// The bytes buffered at the position (filling the buffer when it holds none); 0 at the end.
// stream_advance then moves past `n` of them.
size_t stream_peek(InputStream *s, const unsigned char **data);
void stream_advance(InputStream *s, size_t n);
// Calls `sink(data, len)` for up to `n` consecutive input bytes, in chunks, without holding them
// all; returns how many bytes were delivered.
template <typename Sink> uint64_t stream_consume(InputStream *s, uint64_t n, Sink &&sink);
// Like stream_consume, but leaves the position where it is: the same bytes can then be consumed.
template <typename Sink> uint64_t stream_look(InputStream *s, uint64_t n, Sink &&sink);

// What became of a copy of input bytes into a file.
struct StreamCopy {
    uint64_t written = 0;      // bytes that reached the file
    bool write_failed = false; // the file refused bytes (errno tells why)
};
// Copies the next `n` input bytes to the file descriptor `out` at its current offset, in the
// kernel where it can (else through a bounded buffer). Whatever reached the file, the input moves
// past every one of the n bytes that it has; it is exhausted only when it has fewer.
StreamCopy stream_copy_to_fd(InputStream *s, int out, uint64_t n);

class InputStream {
  public:
    InputStream() = default;
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;
    ~InputStream() { stream_close(this); }

  private:
    int fd = -1;
    uint64_t pos = 0;
    uint64_t file_size = 0; // as seen when the file was opened
    // Reads stop here: the file size, or the end of the asset being dumped while reads are
    // confined to it.
    uint64_t end = 0;
    // A read came back short since the last absolute seek: the input is exhausted.
    bool exhausted = false;
    bool decompressed = false; // the file is the raw form of a compressed bundle
    unsigned char *buf = nullptr;
    size_t buf_cap = 0;
    uint64_t buf_start = 0;
    size_t buf_len = 0;
    size_t next_fill = 0;
    Arena *arena = nullptr;                    // where the buffer came from
    std::atomic<uint64_t> *progress = nullptr; // where the position is noted, if anywhere

    friend Result<int> stream_open(InputStream *, Arena &, const char *);
    friend Result<int> stream_open_fd(InputStream *, Arena &, int, bool);
    friend bool stream_decompressed(const InputStream *);
    friend void stream_close(InputStream *);
    friend void stream_note_progress(InputStream *, std::atomic<uint64_t> *);
    friend uint64_t stream_file_size(const InputStream *);
    friend int stream_descriptor(const InputStream *);
    friend size_t stream_read_at(const InputStream *, void *, size_t, uint64_t);
    friend size_t stream_read(InputStream *, void *, size_t);
    friend bool stream_read_buffered(InputStream *, void *, size_t);
    friend uint64_t stream_read_le(InputStream *, unsigned);
    friend int stream_getc(InputStream *);
    friend uint64_t stream_position(const InputStream *);
    friend uint32_t stream_position_u32(const InputStream *);
    friend bool stream_exhausted(const InputStream *);
    friend void stream_seek_abs(InputStream *, uint32_t);
    friend void stream_seek_rel(InputStream *, uint32_t);
    friend void stream_set_end(InputStream *, uint64_t);
    friend void stream_unconfine(InputStream *);
    friend uint64_t stream_remaining(const InputStream *);
    friend size_t stream_peek(InputStream *, const unsigned char **);
    friend void stream_advance(InputStream *, size_t);
    template <typename Sink> friend uint64_t stream_consume(InputStream *, uint64_t, Sink &&);
    template <typename Sink> friend uint64_t stream_look(InputStream *, uint64_t, Sink &&);
    friend StreamCopy stream_copy_to_fd(InputStream *, int, uint64_t);
    friend struct StreamBuffer; // the buffer's own helpers, in input_stream.cpp
};

inline uint64_t stream_position(const InputStream *s) {
    return s->pos;
}

inline uint32_t stream_position_u32(const InputStream *s) {
    return static_cast<uint32_t>(s->pos);
}

inline bool stream_exhausted(const InputStream *s) {
    return s->exhausted;
}

inline bool stream_read_buffered(InputStream *s, void *dst, size_t n) {
    const uint64_t off = s->pos - s->buf_start;
    if (s->pos < s->buf_start || off > s->buf_len || s->buf_len - off < n) return false;
    std::memcpy(dst, s->buf + off, n);
    s->pos += n;
    return true;
}

[[gnu::always_inline]] inline uint64_t stream_read_le(InputStream *s, unsigned n) {
    static_assert(std::endian::native == std::endian::little);
    uint64_t bits = 0;
    const uint64_t off = s->pos - s->buf_start;
    if (s->pos >= s->buf_start && s->buf_len >= 8 && off <= s->buf_len - 8) {
        // Eight bytes at once from the buffer, the ones past the value masked off.
        std::memcpy(&bits, s->buf + off, 8);
        s->pos += n;
        return n == 8 ? bits : bits & ((uint64_t{1} << (8 * n)) - 1);
    }
    if (s->pos >= s->buf_start && s->buf_len >= n && off <= s->buf_len - n) {
        std::memcpy(&bits, s->buf + off, n);
        s->pos += n;
        return bits;
    }
    stream_read(s, &bits, n);
    return bits;
}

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
