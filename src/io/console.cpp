// Console messages, written through an output file on the console's descriptor.
#include "io/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Every console call ends here: a terminal sees each message as it is printed, with the progress
// line out of its way.
void done(Console &c) {
    // Off a terminal the bytes stay buffered here, so a caller that needs them out must call
    // console_flush.
    if (!c.terminal) return;
    progress_hold(*c.progress);
    outfile_drain(&c.out);
    progress_release(*c.progress);
}

// An empty write leaves line_start as it was, because it adds no last byte to judge by.
void put(Console &c, const char *text, size_t n) {
    outfile_write(&c.out, text, n);
    if (n > 0) c.line_start = text[n - 1] == '\n';
}

void put_formatted(Console &c, const char *fmt, va_list ap) {
    va_list again;
    // The first vsnprintf uses up `ap`, so the second pass for a long text needs a copy taken
    // beforehand.
    va_copy(again, ap);
    constexpr size_t kRoom = 512;
    char *p = outfile_reserve(&c.out, kRoom);
    const int n = std::vsnprintf(p, kRoom, fmt, ap);
    // `n` leaves out the terminator: 511 characters fit the room with it, while 512 take the
    // slower path. A negative `n`, a formatting error, prints nothing.
    if (n >= 0 && static_cast<size_t>(n) < kRoom) {
        outfile_commit(&c.out, static_cast<size_t>(n));
        if (n > 0) c.line_start = p[n - 1] == '\n';
    } else if (n > 0) {
        // The truncated first attempt is never committed; the whole text is formatted again at its
        // known length and written through put.
        std::string text(static_cast<size_t>(n), '\0');
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
        put(c, text.data(), text.size());
    }
    va_end(again);
}

// `prefix` right-aligned in a field of 2 x indent_level characters (all spaces for an empty
// prefix), then the formatted text.
void vprint_prefixed(Console &c, std::string_view prefix, uint64_t indent_level, const char *fmt,
                     va_list ap) {
    const uint64_t width = 2 * indent_level;
    // At level 5 the width is 10, so "ERROR:" gets 4 spaces before it. At level 2 the width is 4
    // and the prefix is printed whole; the test also keeps the unsigned subtraction from wrapping.
    if (width > prefix.size()) {
        outfile_spaces(&c.out, width - prefix.size());
        // put ignores an empty prefix, so the spaces have to clear the flag here.
        c.line_start = false;
    }
    put(c, prefix.data(), prefix.size());
    put_formatted(c, fmt, ap);
    done(c);
}

} // namespace

void console_open(Console &c, OutputWriter &writer, Progress &progress, int fd) {
    c.terminal = isatty(fd) != 0;
    c.progress = &progress;
    outfile_adopt(&c.out, &writer, fd, !c.terminal);
}

void console_write(Console &c, std::string_view text) {
    put(c, text.data(), text.size());
    done(c);
}

void console_printf(Console &c, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    console_vprintf(c, fmt, ap);
    va_end(ap);
}

void console_vprintf(Console &c, const char *fmt, va_list ap) {
    put_formatted(c, fmt, ap);
    done(c);
}

void console_spaces(Console &c, uint64_t count) {
    outfile_spaces(&c.out, count);
    if (count > 0) c.line_start = false;
    done(c);
}

void console_commit(Console &c, size_t n) {
    // The bytes stand in the room that console_reserve gave.
    if (n > 0) c.line_start = c.out.buf[c.out.len + n - 1] == '\n';
    outfile_commit(&c.out, n);
    done(c);
}

void console_end_line(Console &c) {
    if (!c.line_start) put(c, "\n", 1);
    done(c);
}

void console_flush(Console &c) {
    // The line feed may only be buffered, so it has to come before the drain.
    if (c.end_line_at_flush) console_end_line(c);
    outfile_drain(&c.out);
}

void console_end_line_at_flush(Console &c) {
    c.end_line_at_flush = true;
}

void print(Console &c, uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed(c, "", indent_level, fmt, ap);
    va_end(ap);
}

void print_err(Console &c, uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed(c, "ERROR:", indent_level, fmt, ap);
    va_end(ap);
}

void print_warn(Console &c, uint64_t indent_level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed(c, "Warning:", indent_level, fmt, ap);
    va_end(ap);
}

bool console_failed(const Console &c) {
    // Bytes still buffered have not had their chance to fail, so vorkelin_exit asks only after
    // flushing and stopping the writer.
    const int error = c.out.error;
    return error != 0 && error != EPIPE;
}
