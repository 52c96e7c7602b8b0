// Trace lines, written straight into the console's buffer.
#include "bundle/trace.h"

#include "base/textfmt_int.h"
#include "io/console.h"
#include "io/outfile.h"

#include <cstring>

namespace {

void trace_hex(uint64_t level, std::string_view name, uint32_t value, unsigned digits) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    char *const start = console_reserve(kShortIndent + 64);
    char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, ": 0x", 4);
    char hex[8];
    textfmt::hex8(hex, value);
    std::memcpy(p + 4, hex + 8 - digits, digits);
    p += 4 + digits;
    *p++ = '\n';
    console_commit(static_cast<size_t>(p - start));
}

} // namespace

void trace_text(uint64_t level, std::string_view name, const char *text, size_t length) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    if (length < 4096) {
        char *const start = console_reserve(kShortIndent + name.size() + length + 3);
        char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = ':';
        *p++ = ' ';
        std::memcpy(p, text, length);
        p[length] = '\n';
        console_commit(static_cast<size_t>(p + length + 1 - start));
        return;
    }
    if (spaces <= kShortIndent) console_spaces(spaces);
    console_write(name);
    console_write(": ");
    console_write({text, length});
    console_write("\n");
}

void trace_heading(uint64_t level, std::string_view heading) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    char *const start = console_reserve(kShortIndent + heading.size());
    char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
    std::memcpy(p, heading.data(), heading.size());
    console_commit(static_cast<size_t>(p + heading.size() - start));
}

void trace_word(uint64_t level, std::string_view name, uint32_t value) {
    trace_hex(level, name, value, 8);
}

void trace_byte(uint64_t level, std::string_view name, uint8_t value) {
    trace_hex(level, name, value, 2);
}
