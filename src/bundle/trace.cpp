// Trace lines, written straight into the console's buffer.
#include "bundle/trace.h"

#include "base/textfmt_int.h"
#include "io/console.h"
#include "io/outfile.h"

#include <cstring>

namespace {

// Builds the whole line in one reservation and commits only the bytes used; `digits` must be at
// most 8, the size of `hex`.
void trace_hex(Console &c, uint64_t level, std::string_view name, uint32_t value, unsigned digits) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(c, spaces);
    // The 64 bytes hold the name, ": 0x", up to 8 digits and the line feed, so a name may have at
    // most 51 bytes.
    char *const start = console_reserve(c, kShortIndent + 64);
    char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, ": 0x", 4);
    char hex[8];
    textfmt::hex8(hex, value);
    // Keeps the low digits: value 7 gives "00000007", and with `digits` 2 the copy starts at hex +
    // 6 and takes "07".
    std::memcpy(p + 4, hex + 8 - digits, digits);
    p += 4 + digits;
    *p++ = '\n';
    console_commit(c, static_cast<size_t>(p - start));
}

} // namespace

void trace_text(Console &c, uint64_t level, std::string_view name, const char *text,
                size_t length) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(c, spaces);
    // A short text is built in place, the 3 extra bytes being ": " and the line feed; a longer one
    // goes out in pieces, with no reservation of its size.
    if (length < 4096) {
        char *const start = console_reserve(c, kShortIndent + name.size() + length + 3);
        char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = ':';
        *p++ = ' ';
        std::memcpy(p, text, length);
        p[length] = '\n';
        console_commit(c, static_cast<size_t>(p + length + 1 - start));
        return;
    }
    // A wider indent was already written at the top, so only a short one is still due here.
    if (spaces <= kShortIndent) console_spaces(c, spaces);
    console_write(c, name);
    console_write(c, ": ");
    console_write(c, {text, length});
    console_write(c, "\n");
}

// Adds no line feed, so the heading must bring its own.
void trace_heading(Console &c, uint64_t level, std::string_view heading) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(c, spaces);
    char *const start = console_reserve(c, kShortIndent + heading.size());
    char *p = spaces > kShortIndent ? start : put_short_indent(start, spaces);
    std::memcpy(p, heading.data(), heading.size());
    console_commit(c, static_cast<size_t>(p + heading.size() - start));
}

void trace_word(Console &c, uint64_t level, std::string_view name, uint32_t value) {
    trace_hex(c, level, name, value, 8);
}

void trace_byte(Console &c, uint64_t level, std::string_view name, uint8_t value) {
    trace_hex(c, level, name, value, 2);
}
