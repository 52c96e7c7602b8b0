// Hints on standard error.
#include "io/hint.h"

#include "io/outfile.h"
#include "io/progress.h"

#include <cstdarg>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two descriptors count as the same file when device and inode numbers both agree; if either fstat
// fails the answer is false, and no separating line feed is added.
bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

void print_hint(Console &console, const char *fmt, ...) {
    if (console.hint_fd < 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = "Hint: " + format_text(fmt, ap) + "\n";
    va_end(ap);
    // With equal descriptors the hint goes through the console's own writer, so the draining and
    // holding below are not needed.
    if (console.out.fd == console.hint_fd) {
        console_end_line(console);
        console_write(console, text);
        return;
    }
    outfile_drain(&console.out);
    if (!console.line_start && same_file(console.out.fd, console.hint_fd)) text.insert(0, "\n");
    progress_hold(*console.progress);
    write_all(console.hint_fd, text.data(), text.size()); // nothing to be done when it is refused
    progress_release(*console.progress);
}
