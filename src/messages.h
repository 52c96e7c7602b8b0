// Console messages, the two run-wide settings and the one path that ends the process.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Run-wide settings, set while the command line is parsed and only read afterwards.
extern int verbose;     // 0, 20 (-v) or 30 (-vv); the parse trace shows above 20
extern int dumpoffsets; // 1 after -o: dump labels carry input positions
extern int keepgoing;   // 1 after -k: a failing asset is saved and the run goes on
extern int jsondump;    // 1 after -j: dump files are JSON documents

#define VORKELIN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Plain formatted output to standard output, no indentation, nothing appended.
void console_printf(const char *fmt, ...) VORKELIN_PRINTF(1, 2);
void console_vprintf(const char *fmt, va_list ap);
void console_write(std::string_view text);
// Writes `count` spaces to standard output.
void console_spaces(uint64_t count);
// Room for `n` bytes (at most 128 KiB) of console output, written there and then committed.
char *console_reserve(size_t n);
void console_commit(size_t n);
// Writes out every byte of console output so far.
void console_flush();

// 2 x indent_level spaces, then the formatted text.
void print(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
// "ERROR:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_err(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
// "Warning:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_warn(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);

// An output file that must reach the disk whatever way the process ends.
struct PendingOutput {
    // Writes out what is pending and closes the file, reporting a failed write.
    virtual void close_pending() = 0;

  protected:
    ~PendingOutput() = default;
};
void register_pending_output(PendingOutput *out);
void unregister_pending_output(PendingOutput *out);
// Closes every registered output file: the fatal path, and a host that regains control after it.
void close_pending_outputs();

// Ends the process with `status` after every buffered byte of standard output and of every open
// output file has been written (or its failed write reported). Built with VORKELIN_RECOVERABLE_EXIT
// it throws VorkelinExit instead, so that a host running the program in-process gets control back.
[[noreturn]] void vorkelin_exit(int status);

struct VorkelinExit {
    int status;
};
