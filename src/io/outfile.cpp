// Buffered output files with a sticky write error.
#include "io/outfile.h"

#include "io/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/random.h>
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

int file_create_unique(std::string &name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (name.size() < 6) {
        errno = EINVAL;
        return -1;
    }
    const size_t at = name.size() - 6;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            // No randomness to be had: the time and the attempt make the names differ.
            const uint64_t t =
                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (size_t i = 0; i < sizeof noise; ++i)
                noise[i] = static_cast<unsigned char>((t >> (8 * i)) + attempt * 7 + i);
        }
        for (size_t i = 0; i < sizeof noise; ++i)
            name[at + i] = kLetters[noise[i] % (sizeof kLetters - 1)];
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// The writer thread is woken once this many buffers wait, or when a buffer or a file is waited for.
constexpr size_t kWakeAt = kOutputBuffers / 2;

using Writer = OutputWriter;
using Job = OutputWriter::Job;

void run_writer(Writer &w) {
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&] { return w.queued > 0 || w.stop; });
        if (w.queued == 0) return;
        Job job = w.jobs[w.head];
        w.head = (w.head + 1) % kOutputBuffers;
        --w.queued;
        // After the first failure nothing more is written: the file keeps every byte that did
        // reach it.
        const bool failed = job.file->error != 0;
        lock.unlock();
        int err = 0;
        if (job.format == nullptr) {
            if (!failed && !write_all(job.file->fd, job.buf, job.len)) err = errno;
        } else if (!failed) {
            // A batch to format, one buffer after the other; none after a failed write.
            for (bool more = true; more && err == 0;) {
                more = false;
                job.len = job.format(job.context, job.buf, &more);
                if (!write_all(job.file->fd, job.buf, job.len)) err = errno;
            }
        }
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

// Starts the writer thread when it is not running; false when there can be none.
bool writer_ready(Writer &w) {
    if (w.unavailable || w.stop) return false;
    if (!w.running) {
        if (!several_processors()) {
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
    w.jobs[(w.head + w.queued) % kOutputBuffers] = job;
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

OutputWriter::OutputWriter() {
    buffers = static_cast<char *>(
        ::operator new (kOutputBuffers *kOutputBufferSize, std::align_val_t{64}));
    for (size_t i = 0; i < kOutputBuffers; ++i)
        free_buffers[free_count++] = buffers + i * kOutputBufferSize;
}

OutputWriter::~OutputWriter() {
    outfile_stop_writer(this);
    ::operator delete (buffers, std::align_val_t{64});
}

void outfile_flush(OutputFile *f) {
    if (f->len == 0) return;
    Writer &w = *f->writer;
    if (f->background) {
        std::unique_lock<std::mutex> lock(w.mutex);
        if (hand_over(w, lock, f, false)) return;
        w.progress.wait(lock, [&] { return f->in_flight == 0; });
    }
    write_here(f);
}

uint64_t outfile_offer_format(OutputFile *f, uint64_t previous, OutputFormat format,
                              void *context) {
    Writer &w = *f->writer;
    std::unique_lock<std::mutex> lock(w.mutex);
    // Taken only while nothing waits for the thread: when the file's buffers keep it busy, the
    // writing is the slower half and the caller formats everything.
    if (!f->background || w.jobs_done < previous || w.queued > 0 || !writer_ready(w)) return 0;
    // What the file holds so far goes first, then the batch; the file goes on in a fresh buffer.
    if (f->len > 0) hand_over(w, lock, f, false);
    char *buf = take_buffer(w, lock);
    // At once: the thread has work to do besides copying.
    return enqueue(w, {f, buf, 0, format, context}, true);
}

void outfile_wait_formatted(OutputFile *f, uint64_t ticket) {
    if (ticket == 0) return;
    Writer &w = *f->writer;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.progress.wait(lock, [&] { return w.jobs_done >= ticket; });
}

void outfile_drain(OutputFile *f) {
    if (f->writer == nullptr) return;
    Writer &w = *f->writer;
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

void outfile_stop_writer(OutputWriter *writer) {
    Writer &w = *writer;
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

bool outfile_open(OutputFile *f, OutputWriter *writer, int dirfd, const char *name) {
    const int fd = file_create(dirfd, name);
    if (fd < 0) return false;
    outfile_adopt(f, writer, fd, true);
    f->name = name;
    writer->open_files.push_back(f);
    return true;
}

void outfile_adopt(OutputFile *f, OutputWriter *writer, int fd, bool background) {
    f->fd = fd;
    f->len = 0;
    f->error = 0;
    f->background = background;
    if (f->buf != nullptr && f->writer != writer) outfile_release(f);
    f->writer = writer;
    if (f->buf == nullptr) {
        Writer &w = *writer;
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
    std::erase(f->writer->open_files, f);
    return f->error == 0;
}

bool outfile_detach(OutputFile *f) {
    if (f->fd < 0) return true;
    outfile_drain(f);
    f->fd = -1;
    return f->error == 0;
}

void outfile_release(OutputFile *f) {
    if (f->buf == nullptr) return;
    Writer &w = *f->writer;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.free_buffers[w.free_count++] = f->buf;
    w.progress.notify_all();
    f->buf = nullptr;
    f->cap = 0;
}

bool several_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}
