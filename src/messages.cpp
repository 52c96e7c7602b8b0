// Console messages, settings and the process-ending path.
#include "messages.h"

#include "outfile.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

int verbose = 0;
int dumpoffsets = 0;
int keepgoing = 0;
int jsondump = 0;

namespace {

std::vector<PendingOutput *> &pending_outputs() {
    static std::vector<PendingOutput *> outputs;
    return outputs;
}

// Standard output, through the same buffers as the output files. Written out at once after every
// call when it is a terminal; otherwise in large blocks, by the writer thread when it fills them.
// A console that goes away (a closed pipe) is not reported: its bytes are simply dropped.
struct Console {
    OutputFile out;
    bool terminal = false;
};

Console &console() {
    // Written out by the exit path, never destroyed.
    static Console *c = [] {
        auto *console = new Console;
        console->terminal = isatty(STDOUT_FILENO) != 0;
        outfile_adopt(&console->out, STDOUT_FILENO, !console->terminal);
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
}

void put_formatted(Console &c, const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    constexpr size_t kRoom = 512;
    char *p = outfile_reserve(&c.out, kRoom);
    const int n = std::vsnprintf(p, kRoom, fmt, ap);
    if (n >= 0 && static_cast<size_t>(n) < kRoom) {
        outfile_commit(&c.out, static_cast<size_t>(n));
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
    if (width > prefix.size()) outfile_spaces(&c.out, width - prefix.size());
    put(c, prefix.data(), prefix.size());
    put_formatted(c, fmt, ap);
    done(c);
}

} // namespace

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
    done(c);
}

char *console_reserve(size_t n) {
    return outfile_reserve(&console().out, n);
}

void console_commit(size_t n) {
    Console &c = console();
    outfile_commit(&c.out, n);
    done(c);
}

void console_flush() {
    outfile_drain(&console().out);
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

void register_pending_output(PendingOutput *out) {
    pending_outputs().push_back(out);
}

void unregister_pending_output(PendingOutput *out) {
    auto &outs = pending_outputs();
    outs.erase(std::remove(outs.begin(), outs.end(), out), outs.end());
}

void close_pending_outputs() {
    auto outs = pending_outputs(); // closing unregisters
    for (PendingOutput *out : outs)
        out->close_pending();
    pending_outputs().clear();
}

void vorkelin_exit(int status) {
    // The progress line goes first. Files still open are written out and closed; one that could
    // not take all its bytes is reported like any failed write. Then the console, and the writer
    // thread stops.
    progress_stop();
    close_pending_outputs();
    console_flush();
    outfile_stop_writer();
    // The console is the record of what a run reported: a run whose messages were lost did not
    // succeed. A reader that went away (a closed pipe) is the reader's choice.
    const int console_error = console().out.error;
    if (console_error != 0 && console_error != EPIPE && (status == 0 || status == 2)) status = -1;
#ifdef VORKELIN_RECOVERABLE_EXIT
    throw VorkelinExit{status};
#else
    std::exit(status);
#endif
}
