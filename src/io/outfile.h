// Output files written through large buffers. A full buffer is handed to a writer thread while the
// next one is filled, so that formatting and the system's copying of the bytes overlap; a file
// that never fills a buffer is written by its closer, without the thread. A file keeps the first
// write that failed (a sticky error): whoever closes it learns whether every byte handed to it
// reached the file.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr size_t kOutputBufferSize = 1 << 18;

// Indentation up to this many spaces is written as one fixed-size fill into a reservation.
inline constexpr uint64_t kShortIndent = 64;

// Writes kShortIndent spaces at p (room for them is the caller's) and returns p + spaces, for
// spaces <= kShortIndent.
inline char *put_short_indent(char *p, uint64_t spaces) {
    static constexpr char kSpaces[kShortIndent + 1] =
        "                                                                ";
    __builtin_memcpy(p, kSpaces, kShortIndent);
    return p + spaces;
}

struct OutputFile;
// Fills `buffer` (kOutputBufferSize bytes) with the next part of a batch's text and returns how
// many bytes it used; sets *more when text is left for another buffer.
using OutputFormat = size_t (*)(void *context, char *buffer, bool *more);

// The buffers that output files fill (an open file holds one, and full ones wait for the writer
// thread), and that thread: enough buffers for the formatter to work ahead while the writer copies,
// few enough to keep memory small. One per run; every output file of the run writes through it.
inline constexpr size_t kOutputBuffers = 8;

struct OutputWriter {
    struct Job {
        OutputFile *file;
        char *buf;
        size_t len;
        // When set, the thread fills the buffer first, len = format(context, buf, &more), and
        // writes it, for as long as the batch has more.
        OutputFormat format;
        void *context;
    };

    // What the writer thread shares with the formatting thread, all under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;     // for the thread: a job, or the stop
    std::condition_variable progress; // for the formatter: a buffer given back, a job done
    Job jobs[kOutputBuffers];         // first in, first written
    size_t head = 0, queued = 0;
    uint64_t jobs_queued = 0, jobs_done = 0; // counted from the start, in order
    char *free_buffers[kOutputBuffers];
    size_t free_count = 0;
    bool running = false;
    bool stop = false;
    bool unavailable = false; // no thread can be started: everything is written in place
    std::thread thread;
    char *buffers = nullptr; // kOutputBuffers buffers of kOutputBufferSize bytes, one block
    // The files opened through outfile_open and not yet closed: the run's record of the output
    // files it holds open.
    std::vector<const OutputFile *> open_files;

    OutputWriter();
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;
    ~OutputWriter(); // stops the thread, gives the buffers back
};

struct OutputFile {
    OutputWriter *writer = nullptr; // whose buffers it fills, and whose thread writes them
    int fd = -1;
    char *buf = nullptr; // the buffer being filled, one of the writer's
    size_t len = 0;
    size_t cap = 0;
    // errno of the first failed write since the file was opened, 0 when none. Set by whichever
    // thread writes; read by the closer once nothing of the file is in flight.
    int error = 0;
    unsigned in_flight = 0; // buffers handed to the writer thread and not yet written
    bool background = true; // full buffers may go to the writer thread
    std::string name;       // as opened; names the file in the report of a failed write

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();
};

// Creates (or truncates) `name` in the directory `dirfd` (see file_create) as an output file of
// `writer`, listed among its open files until it is closed. Returns false with errno set on
// failure.
bool outfile_open(OutputFile *f, OutputWriter *writer, int dirfd, const char *name);
// Takes a descriptor that the run did not open (standard output or error) as an output file of
// `writer`; outfile_detach gives it back.
void outfile_adopt(OutputFile *f, OutputWriter *writer, int fd, bool background);
// Hands the bytes on through as many buffers as they need: the slow path of outfile_write.
void outfile_write_through(OutputFile *f, const void *data, size_t n);
inline void outfile_write(OutputFile *f, const void *data, size_t n) {
    // (An empty write may come before the file has a buffer.)
    if (f->cap - f->len >= n && n != 0) {
        __builtin_memcpy(f->buf + f->len, data, n);
        f->len += n;
        return;
    }
    outfile_write_through(f, data, n);
}
// Writes `count` spaces.
void outfile_spaces(OutputFile *f, uint64_t count);
// Writes out what is buffered, and waits until every byte handed to the file has been written.
void outfile_drain(OutputFile *f);
// Hands the full buffer on and makes room: the slow path of outfile_reserve.
void outfile_flush(OutputFile *f);
// Writes out what is buffered and closes the file; returns false when any byte handed to it since
// it was opened did not reach the file (the error stays in `error`). Closing a closed file does
// nothing and returns true.
bool outfile_close(OutputFile *f);
// Writes out what is buffered and lets go of an adopted descriptor, leaving it open; returns false
// when any byte handed to the file did not reach it.
bool outfile_detach(OutputFile *f);
// Gives the buffer of a closed file back.
void outfile_release(OutputFile *f);
// A batch of text that the writer thread may format and write while the caller goes on, after
// what the file holds so far: offered when the caller has gathered it. The thread takes it when
// the batch of `previous` (a ticket, or 0) is done and nothing else waits for the thread (no
// buffer to write, no other batch), so that it formats only while it would otherwise soon be
// idle; the batch is then formatted by format(context, ...) into as many buffers as it needs.
// Returns its ticket for outfile_wait_formatted, and until that returns `context` belongs to the
// thread. Returns 0 when the batch was not taken (no thread, or the thread busy): the caller
// formats it itself.
uint64_t outfile_offer_format(OutputFile *f, uint64_t previous, OutputFormat format, void *context);
// Waits until the batch of the ticket, handed on for `f`, has been formatted and written (at once
// for ticket 0).
void outfile_wait_formatted(OutputFile *f, uint64_t ticket);
// Stops the writer thread once it has nothing left to write: at the end of a run, and before a
// run forks (a child has none of its parent's threads). A later full buffer starts it again.
void outfile_stop_writer(OutputWriter *w);

// Room for at least `n` more bytes (n <= kOutputBufferSize); returns where to write them.
inline char *outfile_reserve(OutputFile *f, size_t n) {
    if (f->cap - f->len < n) outfile_flush(f);
    return f->buf + f->len;
}
inline void outfile_commit(OutputFile *f, size_t n) {
    f->len += n;
}

// Creates (or truncates) `name` inside the directory `dirfd` for writing, and returns its
// descriptor; -1 with errno set on failure. The name is resolved by the kernel beneath that
// directory, following no symbolic link, so nothing outside it is ever created or written,
// whatever the name holds; a name that cannot be created there fails with the system's own error
// (a '/' in a type name usually gives "No such file or directory").
int file_create(int dirfd, const char *name);
// Creates a new file for reading and writing named `name` with its last six characters ("XXXXXX")
// replaced by ones that no file there has, as mkstemp does, but with the permissions that every
// file the program writes gets: 0666 less the process's umask, which the system applies. Returns
// its descriptor (`name` then holds its name), or -1 with errno set.
int file_create_unique(std::string &name);
// Writes all `n` bytes to `fd`; false (errno set) when the file refused some of them, or when a
// write was interrupted by a signal that asked the run to stop (EINTR).
bool write_all(int fd, const void *data, size_t n);

// Whether this process may run on more than one processor: on one, a second thread only adds the
// cost of switching to it.
bool several_processors();
