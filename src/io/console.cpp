// Console messages, written through an output file on standard output.
#include "io/console.h"

#include "io/outfile.h"
#include "io/progress.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Standard output, through the same buffers as the output files. Written out at once after every
// call when it is a terminal; otherwise in large blocks, by the writer thread when it fills them.
// A console that goes away (a closed pipe) is not reported: its bytes are simply dropped.
struct Console {
    OutputFile out;
    bool terminal = false;
    bool line_start = true; // nothing written yet, or the last byte was a line feed
    bool end_line_at_flush = false;
};

// Where the console writes; chosen before the first message.
int g_console_fd = STDOUT_FILENO;

Console &console() {
    // Written out by the exit path, never destroyed.
    static Console *c = [] {
        auto *console = new Console;
        console->terminal = isatty(g_console_fd) != 0;
        outfile_adopt(&console->out, g_console_fd, !console->terminal);
        return console;
    }();
    return *c;
}

// Every console call ends here: a terminal sees each message as it is printed, with the progress
// line out of its way.
void done(Console &c) {
    if (!c.terminal) return;
    progress_hold();
    outfile_drain(&c.out);
    progress_release();
}

void put(Console &c, const char *text, size_t n) {
    outfile_write(&c.out, text, n);
    if (n > 0) c.line_start = text[n - 1] == '\n';
}

void put_formatted(Console &c, const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    constexpr size_t kRoom = 512;
    char *p = outfile_reserve(&c.out, kRoom);
    const int n = std::vsnprintf(p, kRoom, fmt, ap);
    if (n >= 0 && static_cast<size_t>(n) < kRoom) {
        outfile_commit(&c.out, static_cast<size_t>(n));
        if (n > 0) c.line_start = p[n - 1] == '\n';
    } else if (n > 0) {
        std::string text(static_cast<size_t>(n), '\0');
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
        put(c, text.data(), text.size());
    }
    va_end(again);
}

// `prefix` right-aligned in a field of 2 x indent_level characters (all spaces for an empty
// prefix), then the formatted text.
void vprint_prefixed(std::string_view prefix, uint64_t indent_level, const char *fmt, va_list ap) {
    Console &c = console();
    const uint64_t width = 2 * indent_level;
    if (width > prefix.size()) {
        outfile_spaces(&c.out, width - prefix.size());
        c.line_start = false;
    }
    put(c, prefix.data(), prefix.size());
    put_formatted(c, fmt, ap);
    done(c);
}

} // namespace

void console_use_stderr() {
    g_console_fd = STDERR_FILENO;
}

void console_write(std::string_view text) {
    Console &c = console();
    put(c, text.data(), text.size());
    done(c);
}

void console_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    console_vprintf(fmt, ap);
    va_end(ap);
}

void console_vprintf(const char *fmt, va_list ap) {
    Console &c = console();
    put_formatted(c, fmt, ap);
    done(c);
}

void console_spaces(uint64_t count) {
    Console &c = console();
    outfile_spaces(&c.out, count);
    if (count > 0) c.line_start = false;
    done(c);
}

char *console_reserve(size_t n) {
    return outfile_reserve(&console().out, n);
}

void console_commit(size_t n) {
    Console &c = console();
    // The bytes stand in the room that console_reserve gave.
    if (n > 0) c.line_start = c.out.buf[c.out.len + n - 1] == '\n';
    outfile_commit(&c.out, n);
    done(c);
}

void console_end_line() {
    Console &c = console();
    if (!c.line_start) put(c, "\n", 1);
    done(c);
}

void console_flush() {
    Console &c = console();
    if (c.end_line_at_flush) console_end_line();
    outfile_drain(&c.out);
}

void console_end_line_at_flush() {
    console().end_line_at_flush = true;
}

void print(uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed("", indent_level, fmt, ap);
    va_end(ap);
}

void print_err(uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed("ERROR:", indent_level, fmt, ap);
    va_end(ap);
}

void print_warn(uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed("Warning:", indent_level, fmt, ap);
    va_end(ap);
}

bool console_failed() {
    const int error = console().out.error;
    return error != 0 && error != EPIPE;
}
