// Console messages: everything the program prints goes to standard output through here.
#pragma once
#include "base/failure.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Sends every console message to standard error instead of standard output (a listing keeps
// standard output for itself). Only before anything is printed.
void console_use_stderr();

// Plain formatted output to standard output, no indentation, nothing appended.
void console_printf(const char *fmt, ...) VORKELIN_PRINTF(1, 2);
void console_vprintf(const char *fmt, va_list ap);
void console_write(std::string_view text);
// Writes `count` spaces to standard output.
void console_spaces(uint64_t count);
// Room for `n` bytes (at most 128 KiB) of console output, written there and then committed.
char *console_reserve(size_t n);
void console_commit(size_t n);
// Writes a line feed unless the console output so far is empty or ends with one: what follows
// then starts a line of its own, whatever the message before it left open.
void console_end_line();
// Writes out every byte of console output so far.
void console_flush();
// From now on console_flush first ends the line of a last message that did not end its own, so
// that whatever another process prints next on the same output starts on a line of its own.
void console_end_line_at_flush();
// Whether a console write failed for a reason other than a reader that went away (a closed pipe,
// which is the reader's choice): the run's own record of what it reported is then incomplete.
bool console_failed();

// 2 x indent_level spaces, then the formatted text.
void print(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
// "ERROR:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_err(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
// "Warning:" right-aligned in a field of 2 x indent_level characters, then the formatted text.
void print_warn(uint64_t indent_level, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
