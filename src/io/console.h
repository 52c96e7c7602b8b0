// Console messages: everything the program prints goes to standard output (standard error for a
// listing) through a run's console.
#pragma once
#include "base/failure.h"
#include "io/outfile.h"
#include "io/progress.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The console of a run: its descriptor, written through the same buffers as the output files.
// Written out at once after every call when it is a terminal; otherwise in large blocks, by the
// writer thread when it fills them. A console that goes away (a closed pipe) is not reported: its
// bytes are simply dropped.
struct Console {
    OutputFile out;
    Progress *progress = nullptr; // the run's progress line, erased around each terminal write
    bool terminal = false;
    bool line_start = true; // nothing written yet, or the last byte was a line feed
    bool end_line_at_flush = false;
    // Where hints go (hint.h): standard error, or nowhere (-1) for a host that runs the program
    // many times over and does not read them.
    int hint_fd = 2;

    Console() = default;
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
    // Writes out what is left and lets the descriptor go, open: the run never owns it.
    ~Console() { outfile_detach(&out); }
};

// Makes `fd` (which the run does not own) the console, written through `writer`'s buffers, with
// `progress` kept out of its way on a terminal. Also to send every message to standard error
// instead of standard output (a listing keeps standard output for itself), before anything is
// printed.
void console_open(Console &c, OutputWriter &writer, Progress &progress, int fd);

// Plain formatted output, no indentation, nothing appended.
void console_printf(Console &c, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
void console_vprintf(Console &c, const char *fmt, va_list ap);
void console_write(Console &c, std::string_view text);
// Writes `count` spaces.
void console_spaces(Console &c, uint64_t count);
// Room for `n` bytes (at most 128 KiB) of console output, written there and then committed.
inline char *console_reserve(Console &c, size_t n) {
    return outfile_reserve(&c.out, n);
}
void console_commit(Console &c, size_t n);
// Writes a line feed unless the console output so far is empty or ends with one: what follows
// then starts a line of its own, whatever the message before it left open.
void console_end_line(Console &c);
// Writes out every byte of console output so far.
void console_flush(Console &c);
// From now on console_flush first ends the line of a last message that did not end its own, so
// that whatever another process prints next on the same output starts on a line of its own.
void console_end_line_at_flush(Console &c);
// Whether a console write failed for a reason other than a reader that went away (a closed pipe,
// which is the reader's choice): the run's own record of what it reported is then incomplete.
bool console_failed(const Console &c);

// 2 x indent_level spaces, then the formatted text.
void print(Console &c, uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(3, 4);
// "ERROR:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_err(Console &c, uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(3, 4);
// "Warning:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_warn(Console &c, uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(3, 4);
