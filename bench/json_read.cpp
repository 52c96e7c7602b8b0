// The reading alone of a rebuild: every JSON file named on the command line goes through the same
// reading as -p gives it (json_read_events over the file's 64 KiB buffers): a document's events
// are taken and dropped, and a manifest (manifest.json) is read into its JSON value, which is
// dropped. bench/run times it beside `vorkelin -p` on the same directory: the part of a rebuild's
// time that the parser and its hand-over take before anything is encoded or mapped.
//   json_read FILE...     exit status 1 when a file cannot be opened or is not one JSON document
#include "io/json_events.h"
#include "io/json_input.h"
#include "io/json_value.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>

namespace {

// Takes every event and does nothing with it.
struct Drop {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool integer(int64_t) { return true; }
    bool unsigned_integer(uint64_t) { return true; }
    bool number_float(std::string_view) { return true; }
    bool string(std::string_view) { return true; }
    bool key(std::string_view) { return true; }
    bool start_object() { return true; }
    bool end_object() { return true; }
    bool start_array() { return true; }
    bool end_array() { return true; }
};

} // namespace

int main(int argc, char **argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[i]);
            status = 1;
            continue;
        }
        JsonFileInput input(fd);
        const char *slash = std::strrchr(argv[i], '/');
        const bool manifest =
            std::strcmp(slash == nullptr ? argv[i] : slash + 1, "manifest.json") == 0;
        Drop drop;
        const JsonReadResult r =
            manifest ? json_read_value(input).read : json_read_events(input, drop);
        if (r.outcome != JsonReadResult::Whole) {
            std::fprintf(stderr, "%s: %s\n", argv[i],
                         r.outcome == JsonReadResult::Malformed ? r.message.c_str() : "unreadable");
            status = 1;
        }
    }
    return status;
}
