// Console messages, settings and the process-ending path.
#include "messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

// `prefix` right-aligned in a field of 2 x indent_level characters (all spaces for an empty
// prefix), then the formatted text.
void vprint_prefixed(std::string_view prefix, uint64_t indent_level, const char *fmt, va_list ap) {
    const uint64_t width = 2 * indent_level;
    if (width > prefix.size()) console_spaces(width - prefix.size());
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::vprintf(fmt, ap);
}

} // namespace

void console_write(const char *text) {
    std::fputs(text, stdout);
}

void console_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void console_spaces(uint64_t count) {
    static constexpr char kSpaces[] =
        "                                                                "
        "                                                                ";
    constexpr uint64_t kChunk = sizeof kSpaces - 1;
    while (count > 0) {
        const uint64_t n = std::min(count, kChunk);
        std::fwrite(kSpaces, 1, n, stdout);
        count -= n;
    }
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
    // Files still open are written out and closed; one that could not take all its bytes is
    // reported like any failed write.
    close_pending_outputs();
    std::fflush(stdout);
#ifdef VORKELIN_RECOVERABLE_EXIT
    throw VorkelinExit{status};
#else
    std::exit(status);
#endif
}
