// The bundle input stream, its field readers and the path helpers.
#include "filefunc.h"

#include "memfunc.h"
#include "outfile.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kInputBufferSize = 1 << 20;
// After a jump the buffer is refilled in small reads, growing while reading stays sequential, so
// that many small scattered assets do not each cost a full buffer.
constexpr size_t kFirstFill = 1 << 16;

// pread until `n` bytes, the end of the file or an error; returns the bytes read.
size_t read_at(int fd, void *dst, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r =
            pread(fd, static_cast<char *>(dst) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// Nothing past `end` is taken: the file is read as it was when opened, so that record arrays
// sized from its length stay large enough even if it grows, and an asset confined to its own
// bytes reads nothing of the next one.
size_t limit(const InputStream *s, size_t n) {
    const uint64_t avail = s->pos < s->end ? s->end - s->pos : 0;
    return static_cast<size_t>(std::min<uint64_t>(n, avail));
}

bool in_window(const InputStream *s) {
    return s->pos >= s->buf_start && s->pos - s->buf_start < s->buf_len;
}

// Fills the buffer from the position; returns the bytes now buffered there.
size_t refill(InputStream *s) {
    const bool sequential = s->buf_len > 0 && s->pos == s->buf_start + s->buf_len;
    s->next_fill = sequential ? std::min(s->next_fill * 2, s->buf_cap) : kFirstFill;
    s->buf_start = s->pos;
    s->buf_len = read_at(s->fd, s->buf, limit(s, s->next_fill), s->pos);
    progress_note(s->pos);
    return s->buf_len;
}

} // namespace

bool stream_open(InputStream *s, const char *filename) {
    // Without a writer a FIFO would block the open; it is refused right after.
    const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    // The records lead from one position to the next, so the input must be readable at any
    // position: a regular file, or anything else whose end a seek can find (a block device).
    off_t size = st.st_size;
    if (!S_ISREG(st.st_mode)) size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        close(fd);
        errno = ESPIPE;
        return false;
    }
    *s = InputStream{};
    s->fd = fd;
    s->file_size = static_cast<uint64_t>(size);
    s->end = s->file_size;
    s->buf = static_cast<unsigned char *>(memory_alloc(kInputBufferSize));
    s->buf_cap = kInputBufferSize;
    s->next_fill = kFirstFill;
    return true;
}

void stream_close(InputStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    memory_free(s->buf);
    s->buf = nullptr;
    s->buf_len = 0;
}

size_t stream_peek(InputStream *s, const unsigned char **data) {
    if (!in_window(s) && refill(s) == 0) return 0;
    const size_t off = static_cast<size_t>(s->pos - s->buf_start);
    *data = s->buf + off;
    return s->buf_len - off;
}

size_t stream_read(InputStream *s, void *dst, size_t n) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    size_t done = 0;
    while (done < n) {
        if (in_window(s)) {
            const size_t off = static_cast<size_t>(s->pos - s->buf_start);
            const size_t c = std::min(n - done, s->buf_len - off);
            std::memcpy(out + done, s->buf + off, c);
            s->pos += c;
            done += c;
            continue;
        }
        if (n - done >= s->buf_cap) {
            // Large reads bypass the buffer.
            const size_t r = read_at(s->fd, out + done, limit(s, n - done), s->pos);
            s->pos += r;
            done += r;
            break;
        }
        if (refill(s) == 0) break;
    }
    if (done < n) s->exhausted = true;
    return done;
}

int stream_getc(InputStream *s) {
    if (!in_window(s) && refill(s) == 0) {
        s->exhausted = true;
        return -1;
    }
    return s->buf[s->pos++ - s->buf_start];
}

void stream_seek_abs(InputStream *s, uint32_t position) {
    s->pos = position;
    s->exhausted = false;
}

void stream_seek_rel(InputStream *s, uint32_t forward) {
    s->pos += forward;
}

void stream_set_end(InputStream *s, uint64_t end) {
    s->end = std::min(end, s->file_size);
    if (s->buf_start >= s->end)
        s->buf_len = 0;
    else if (s->end - s->buf_start < s->buf_len)
        s->buf_len = static_cast<size_t>(s->end - s->buf_start);
}

uint64_t stream_remaining(const InputStream *s) {
    return s->pos < s->end ? s->end - s->pos : 0;
}

uint64_t stream_copy_to_fd(InputStream *s, int out, uint64_t n, bool *write_failed) {
    uint64_t done = 0;
    // What the buffer already holds goes first.
    while (done < n && in_window(s)) {
        const size_t off = static_cast<size_t>(s->pos - s->buf_start);
        const size_t c = static_cast<size_t>(std::min<uint64_t>(n - done, s->buf_len - off));
        if (!write_all(out, s->buf + off, c)) {
            *write_failed = true;
            s->pos += c;
            return done;
        }
        s->pos += c;
        done += c;
        if (c == 0) break;
    }
    // The rest is copied by the kernel, straight from the input file.
    while (done < n) {
        loff_t in_off = static_cast<loff_t>(s->pos);
        const size_t want = limit(s, static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 28)));
        if (want == 0) break;
        const ssize_t r = copy_file_range(s->fd, &in_off, out, nullptr, want, 0);
        if (r < 0 && errno == EINTR) continue;
        // Kernels and file systems that cannot copy between these files, and sandboxes whose
        // filter refuses the call (EPERM, ENOSYS): the same bytes through a bounded buffer.
        if (r < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
            bool failed = false;
            const uint64_t copied =
                stream_consume(s, n - done, [&](const unsigned char *d, size_t c) {
                    if (!failed && !write_all(out, d, c)) failed = true;
                });
            done += copied;
            if (failed) *write_failed = true;
            return done;
        }
        if (r < 0) {
            // Either side may have failed; a read that works shows which. A refused write leaves
            // the input as it is: only an input that ran out is exhausted.
            unsigned char probe;
            if (read_at(s->fd, &probe, 1, s->pos) == 1) {
                *write_failed = true;
                return done;
            }
            break;
        }
        if (r == 0) break;
        s->pos += static_cast<uint64_t>(r);
        done += static_cast<uint64_t>(r);
        progress_note(s->pos);
    }
    if (done < n) s->exhausted = true;
    return done;
}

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
        fd->pos += n + 1;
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

char *filename_noext(const char *file) {
    const char *dot = std::strrchr(file, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file);
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out == nullptr) {
        console_write("Can't alloc more memory");
        vorkelin_exit(1);
    }
    memory_adopt(out);
    std::memcpy(out, file, n);
    out[n] = '\0';
    return out;
}

int fileordir_present(const char *filedir) {
    struct stat st {};
    if (stat(filedir, &st) == 0) return 1;
    return errno == ENOENT ? 0 : 1;
}
