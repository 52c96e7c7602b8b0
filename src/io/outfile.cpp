// Buffered output files with a sticky write error.
#include "io/outfile.h"

#include "io/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

bool write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        // A write blocked on a pipe or a terminal is given up once the run was asked to stop.
        if (r < 0 && errno == EINTR && interrupted() == 0) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int file_create(int dirfd, const char *name) {
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    how.mode = 0666;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // Kernels before 5.6, and sandboxes whose filter predates the call (they answer ENOSYS or
    // EPERM): the same creation without the resolution rules. The names are relative
    // and begin with hexadecimal digits, so they never climb out; only a link already inside the
    // directory could lead elsewhere, and the last component is never followed.
    return openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

// The buffers that output files fill: an open file holds one, and full ones wait for the writer
// thread. Enough for the formatter to work ahead while the writer copies, few enough to keep
// memory small.
constexpr size_t kBuffers = 8;
// The writer thread is woken once this many buffers wait, or when a buffer or a file is waited for.
constexpr size_t kWakeAt = kBuffers / 2;
alignas(64) char g_buffers[kBuffers][kOutputBufferSize];

struct Job {
    OutputFile *file;
    char *buf;
    size_t len;
    // When set, the thread first fills the buffer: len = format(context, buf).
    OutputFormat format;
    const void *context;
};

// The writer thread and what it shares with the formatting thread, all under `mutex`.
struct Writer {
    std::mutex mutex;
    std::condition_variable wake;     // for the thread: a job, or the stop
    std::condition_variable progress; // for the formatter: a buffer given back, a job done
    Job jobs[kBuffers];               // first in, first written
    size_t head = 0, queued = 0;
    uint64_t jobs_queued = 0, jobs_done = 0; // counted from the start, in order
    char *free_buffers[kBuffers];
    size_t free_count = 0;
    bool running = false;
    bool stop = false;
    bool unavailable = false; // no thread could be started: everything is written in place
    std::thread thread;
};

Writer &writer() {
    // Never destroyed: the exit path stops the thread, and nothing runs after it.
    static Writer *w = [] {
        auto *w = new Writer;
        for (char *b : g_buffers)
            w->free_buffers[w->free_count++] = b;
        return w;
    }();
    return *w;
}

void run_writer(Writer &w) {
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&] { return w.queued > 0 || w.stop; });
        if (w.queued == 0) return;
        Job job = w.jobs[w.head];
        w.head = (w.head + 1) % kBuffers;
        --w.queued;
        // After the first failure nothing more is written: the file keeps every byte that did
        // reach it.
        const bool failed = job.file->error != 0;
        lock.unlock();
        if (job.format != nullptr) job.len = job.format(job.context, job.buf);
        int err = 0;
        if (!failed && !write_all(job.file->fd, job.buf, job.len)) err = errno;
        lock.lock();
        if (err != 0 && job.file->error == 0) job.file->error = err;
        w.free_buffers[w.free_count++] = job.buf;
        --job.file->in_flight;
        ++w.jobs_done;
        w.progress.notify_all();
    }
}

char *take_buffer(Writer &w, std::unique_lock<std::mutex> &lock) {
    if (w.free_count == 0) w.wake.notify_one();
    w.progress.wait(lock, [&] { return w.free_count > 0; });
    return w.free_buffers[--w.free_count];
}

// Writes the buffer in place; only while none of the file's bytes are with the writer thread.
void write_here(OutputFile *f) {
    if (f->len > 0 && f->fd >= 0 && f->error == 0 && !write_all(f->fd, f->buf, f->len))
        f->error = errno;
    f->len = 0;
}

// Whether this process may run on more than one processor: on one, a second thread only adds
// the cost of switching to it.
bool several_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}

// Starts the writer thread when it is not running; false when there can be none.
bool writer_ready(Writer &w) {
    if (w.unavailable || w.stop) return false;
    if (!w.running) {
        static const bool worthwhile = several_processors();
        if (!worthwhile) {
            w.unavailable = true;
            return false;
        }
        try {
            w.thread = std::thread(run_writer, std::ref(w));
            w.running = true;
        } catch (const std::system_error &) {
            w.unavailable = true;
            return false;
        }
    }
    return true;
}

// Queues a job for the writer thread, which must be running; returns its ticket. Waking the
// thread costs: it is woken for a few buffers at once, or at once when `urgent`.
uint64_t enqueue(Writer &w, const Job &job, bool urgent) {
    w.jobs[(w.head + w.queued) % kBuffers] = job;
    ++w.queued;
    ++job.file->in_flight;
    if (w.queued >= kWakeAt || urgent) w.wake.notify_one();
    return ++w.jobs_queued;
}

// Hands the buffer to the writer thread (starting it when needed); false when there is no thread
// to take it.
bool hand_over(Writer &w, std::unique_lock<std::mutex> &lock, OutputFile *f, bool urgent) {
    if (!writer_ready(w)) return false;
    enqueue(w, {f, f->buf, f->len, nullptr, nullptr}, urgent);
    f->buf = take_buffer(w, lock);
    f->len = 0;
    return true;
}

} // namespace

void outfile_flush(OutputFile *f) {
    if (f->len == 0) return;
    Writer &w = writer();
    if (f->background) {
        std::unique_lock<std::mutex> lock(w.mutex);
        if (hand_over(w, lock, f, false)) return;
        w.progress.wait(lock, [&] { return f->in_flight == 0; });
    }
    write_here(f);
}

uint64_t outfile_format_beside(OutputFile *f, OutputFormat format, const void *context) {
    Writer &w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (f->background && writer_ready(w)) {
        // What the file holds so far goes first, then the batch; the file goes on in a fresh
        // buffer.
        if (f->len > 0) hand_over(w, lock, f, false);
        char *buf = take_buffer(w, lock);
        // At once: the thread has work to do besides copying.
        return enqueue(w, {f, buf, 0, format, context}, true);
    }
    lock.unlock();
    // No thread to take it: formatted here, into a buffer of its own (the reservation of a whole
    // buffer writes out what the file holds).
    outfile_commit(f, format(context, outfile_reserve(f, kOutputBufferSize)));
    return 0;
}

void outfile_wait_formatted(uint64_t ticket) {
    Writer &w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.progress.wait(lock, [&] { return w.jobs_done >= ticket; });
}

bool outfile_formatted(uint64_t ticket) {
    Writer &w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.jobs_done >= ticket;
}

void outfile_drain(OutputFile *f) {
    Writer &w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (f->in_flight > 0) {
        if (f->len > 0) hand_over(w, lock, f, true);
        w.wake.notify_one();
        w.progress.wait(lock, [&] { return f->in_flight == 0; });
    }
    lock.unlock();
    // A file that never filled a buffer is written here, without the thread.
    write_here(f);
}

void outfile_stop_writer() {
    Writer &w = writer();
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        if (!w.running) return;
        w.stop = true;
        w.wake.notify_one();
    }
    w.thread.join();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.running = false;
    w.stop = false;
}

OutputFile::~OutputFile() {
    outfile_close(this);
    outfile_release(this);
}

bool outfile_open(OutputFile *f, int dirfd, const char *name) {
    const int fd = file_create(dirfd, name);
    if (fd < 0) return false;
    outfile_adopt(f, fd, true);
    f->name = name;
    return true;
}

void outfile_adopt(OutputFile *f, int fd, bool background) {
    f->fd = fd;
    f->len = 0;
    f->error = 0;
    f->background = background;
    if (f->buf == nullptr) {
        Writer &w = writer();
        std::unique_lock<std::mutex> lock(w.mutex);
        f->buf = take_buffer(w, lock);
        f->cap = kOutputBufferSize;
    }
}

void outfile_write_through(OutputFile *f, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        if (f->len == f->cap) outfile_flush(f);
        const size_t c = std::min(n, f->cap - f->len);
        std::memcpy(f->buf + f->len, p, c);
        f->len += c;
        p += c;
        n -= c;
    }
}

void outfile_spaces(OutputFile *f, uint64_t count) {
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kOutputBufferSize / 2));
        std::memset(outfile_reserve(f, n), ' ', n);
        outfile_commit(f, n);
        count -= n;
    }
}

bool outfile_close(OutputFile *f) {
    if (f->fd < 0) return true;
    outfile_drain(f);
    if (close(f->fd) != 0 && f->error == 0) f->error = errno;
    f->fd = -1;
    return f->error == 0;
}

void outfile_release(OutputFile *f) {
    if (f->buf == nullptr) return;
    Writer &w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.free_buffers[w.free_count++] = f->buf;
    w.progress.notify_all();
    f->buf = nullptr;
    f->cap = 0;
}
