// The bundle input stream.
#include "io/input_stream.h"

#include "io/memory.h"
#include "io/outfile.h"

#include <algorithm>
#include <cerrno>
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

} // namespace

// The buffer's helpers, which see the stream's fields.
struct StreamBuffer {
    // Nothing past `end` is taken: the file is read as it was when opened, so that record arrays
    // sized from its length stay large enough even if it grows, and an asset confined to its own
    // bytes reads nothing of the next one.
    static size_t limit(const InputStream *s, size_t n) {
        const uint64_t avail = s->pos < s->end ? s->end - s->pos : 0;
        return static_cast<size_t>(std::min<uint64_t>(n, avail));
    }

    static bool in_window(const InputStream *s) {
        return s->pos >= s->buf_start && s->pos - s->buf_start < s->buf_len;
    }

    // Fills the buffer from the position; returns the bytes now buffered there.
    static size_t refill(InputStream *s) {
        const bool sequential = s->buf_len > 0 && s->pos == s->buf_start + s->buf_len;
        s->next_fill = sequential ? std::min(s->next_fill * 2, s->buf_cap) : kFirstFill;
        s->buf_start = s->pos;
        s->buf_len = read_at(s->fd, s->buf, limit(s, s->next_fill), s->pos);
        note_progress(s);
        return s->buf_len;
    }

    static void note_progress(const InputStream *s) {
        if (s->progress != nullptr) s->progress->store(s->pos, std::memory_order_relaxed);
    }
};

using Buf = StreamBuffer;

Result<int> stream_open(InputStream *s, Arena &arena, const char *filename) {
    stream_close(s);
    // Without a writer a FIFO would block the open; it is refused right after.
    const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    return stream_open_fd(s, arena, fd);
}

Result<int> stream_open_fd(InputStream *s, Arena &arena, int fd, bool decompressed) {
    stream_close(s);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    // The records lead from one position to the next, so the input must be readable at any
    // position: a regular file, or anything else whose end a seek can find (a block device).
    off_t size = st.st_size;
    if (!S_ISREG(st.st_mode)) size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        close(fd);
        return ESPIPE;
    }
    Result<void *> buf = memory_alloc(arena, kInputBufferSize);
    if (!buf) {
        close(fd);
        return buf.take_failure();
    }
    s->fd = fd;
    s->pos = 0;
    s->exhausted = false;
    s->decompressed = decompressed;
    s->buf_start = 0;
    s->buf_len = 0;
    s->file_size = static_cast<uint64_t>(size);
    s->end = s->file_size;
    s->buf = static_cast<unsigned char *>(*buf);
    s->buf_cap = kInputBufferSize;
    s->next_fill = kFirstFill;
    s->arena = &arena;
    return 0;
}

void stream_close(InputStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    if (s->buf != nullptr) memory_free(*s->arena, s->buf);
    s->buf = nullptr;
    s->buf_len = 0;
    s->progress = nullptr;
}

void stream_note_progress(InputStream *s, std::atomic<uint64_t> *position) {
    s->progress = position;
}

size_t stream_peek(InputStream *s, const unsigned char **data) {
    if (!Buf::in_window(s) && Buf::refill(s) == 0) return 0;
    const size_t off = static_cast<size_t>(s->pos - s->buf_start);
    *data = s->buf + off;
    return s->buf_len - off;
}

size_t stream_read(InputStream *s, void *dst, size_t n) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    size_t done = 0;
    while (done < n) {
        if (Buf::in_window(s)) {
            const size_t off = static_cast<size_t>(s->pos - s->buf_start);
            const size_t c = std::min(n - done, s->buf_len - off);
            std::memcpy(out + done, s->buf + off, c);
            s->pos += c;
            done += c;
            continue;
        }
        if (n - done >= s->buf_cap) {
            // Large reads bypass the buffer.
            const size_t r = read_at(s->fd, out + done, Buf::limit(s, n - done), s->pos);
            s->pos += r;
            done += r;
            break;
        }
        if (Buf::refill(s) == 0) break;
    }
    if (done < n) s->exhausted = true;
    return done;
}

int stream_getc(InputStream *s) {
    if (!Buf::in_window(s) && Buf::refill(s) == 0) {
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

size_t stream_read_at(const InputStream *s, void *dst, size_t n, uint64_t position) {
    // What the buffer holds is copied from it: the comparison of a JSON dump with its asset reads
    // back the bytes the walk has just read, asset after asset, and would otherwise pay a system
    // call for each.
    size_t done = 0;
    if (position >= s->buf_start && position - s->buf_start < s->buf_len) {
        const size_t off = static_cast<size_t>(position - s->buf_start);
        done = std::min(n, s->buf_len - off);
        std::memcpy(dst, s->buf + off, done);
    }
    if (done == n) return n;
    return done + read_at(s->fd, static_cast<char *>(dst) + done, n - done, position + done);
}

uint64_t stream_file_size(const InputStream *s) {
    return s->file_size;
}

int stream_descriptor(const InputStream *s) {
    return s->fd;
}

bool stream_decompressed(const InputStream *s) {
    return s->decompressed;
}

void stream_advance(InputStream *s, size_t n) {
    s->pos += n;
}

void stream_unconfine(InputStream *s) {
    s->end = s->file_size;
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

StreamCopy stream_copy_to_fd(InputStream *s, int out, uint64_t n) {
    StreamCopy result;
    const uint64_t start = s->pos;
    const uint64_t available = std::min(n, stream_remaining(s));
    const auto fail = [&] {
        result.write_failed = true;
        const int err = errno;
        // The input moves past the whole run all the same, so that what follows it is read.
        s->pos = start + available;
        if (available < n) s->exhausted = true;
        errno = err;
        return result;
    };
    // What the buffer already holds goes first.
    while (result.written < n && Buf::in_window(s)) {
        const size_t off = static_cast<size_t>(s->pos - s->buf_start);
        const size_t c =
            static_cast<size_t>(std::min<uint64_t>(n - result.written, s->buf_len - off));
        if (c == 0) break;
        if (!write_all(out, s->buf + off, c)) return fail();
        s->pos += c;
        result.written += c;
    }
    // The rest is copied by the kernel, straight from the input file.
    while (result.written < n) {
        loff_t in_off = static_cast<loff_t>(s->pos);
        const size_t want =
            Buf::limit(s, static_cast<size_t>(std::min<uint64_t>(n - result.written, 1u << 28)));
        if (want == 0) break;
        const ssize_t r = copy_file_range(s->fd, &in_off, out, nullptr, want, 0);
        if (r < 0 && errno == EINTR) continue;
        // Kernels and file systems that cannot copy between these files, and sandboxes whose
        // filter refuses the call (EPERM, ENOSYS): the same bytes through a bounded buffer.
        if (r < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
            bool failed = false;
            int err = 0;
            result.written +=
                stream_consume(s, n - result.written, [&](const unsigned char *d, size_t c) {
                    if (!failed && !write_all(out, d, c)) {
                        failed = true;
                        err = errno;
                    }
                });
            if (failed) {
                errno = err;
                return fail();
            }
            return result;
        }
        if (r < 0) {
            // Either side may have failed; a read that works shows which.
            unsigned char probe;
            if (read_at(s->fd, &probe, 1, s->pos) == 1) return fail();
            break;
        }
        if (r == 0) break;
        s->pos += static_cast<uint64_t>(r);
        result.written += static_cast<uint64_t>(r);
        Buf::note_progress(s);
    }
    if (result.written < n) s->exhausted = true;
    return result;
}
