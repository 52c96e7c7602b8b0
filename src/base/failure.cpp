// Failures as values: their console text, formatted as the console's message calls would write it.
#include "base/failure.h"

#include <cstdio>
#include <string_view>

// Tries a stack buffer first and formats a second time only when the text is longer; an empty
// result or a formatting error gives an empty string.
std::string format_text(const char *fmt, va_list ap) {
    va_list again;
    // The first vsnprintf uses up `ap`, so the second pass needs a copy taken beforehand.
    va_copy(again, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string text;
    // The returned length excludes the terminator: 255 characters fit here, 256 take the second
    // pass.
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

namespace {

// `prefix` right-aligned in a field of 2 x level characters, then the formatted text.
Failure prefixed(int status, std::string_view prefix, uint64_t level, const char *fmt, va_list ap) {
    Failure f{status, {}};
    const uint64_t width = 2 * level;
    // At level 4, "ERROR:" gets 8 - 6 = 2 spaces; at level 3 or below none, and the test keeps the
    // unsigned subtraction from wrapping.
    if (width > prefix.size()) f.message.assign(width - prefix.size(), ' ');
    f.message += prefix;
    f.message += format_text(fmt, ap);
    return f;
}

} // namespace

// With an empty prefix, the padding is a plain indent of two spaces per level.
Failure failure_print(int status, uint64_t level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Failure f = prefixed(status, "", level, fmt, ap);
    va_end(ap);
    return f;
}

Failure failure_err(int status, uint64_t level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Failure f = prefixed(status, "ERROR:", level, fmt, ap);
    va_end(ap);
    return f;
}

Failure failure_text(int status, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Failure f{status, format_text(fmt, ap)};
    va_end(ap);
    return f;
}
