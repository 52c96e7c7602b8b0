// Path helpers and the output directory's name.
#include "paths.h"

#include "console.h"
#include "exit_path.h"
#include "memfunc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

char *filename_noext(const char *file) {
    const char *dot = std::strrchr(file, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file);
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out == nullptr) memory_exhausted();
    memory_adopt(out);
    std::memcpy(out, file, n);
    out[n] = '\0';
    return out;
}

int fileordir_present(const char *filedir) {
    struct stat st {};
    if (stat(filedir, &st) == 0) return 1;
    return errno == ENOENT ? 0 : 1;
}

namespace {

// Claims `name` as the output directory. A name that exists, or that another process creates
// between the presence check and the creation, is taken; any other failure to create it is left
// to show when the program changes into it.
bool claim_directory(const char *name) {
    if (fileordir_present(name)) return false;
    return mkdir(name, 0777) == 0 || errno != EEXIST;
}

} // namespace

char *createoutputdirectory(const char *filename) {
    char *directory = filename_noext(filename);
    if (claim_directory(directory)) return directory;
    const size_t room = std::strlen(directory) + 100;
    auto *altdirectory = static_cast<char *>(memory_alloc_array(room, 1));
    for (unsigned i = 0; i < 100; ++i) {
        std::snprintf(altdirectory, room, "%s.%u", directory, i);
        if (claim_directory(altdirectory)) return altdirectory;
    }
    print_err(0, "Output directory (%s) already exists , max tries reached", altdirectory);
    vorkelin_exit(-1);
}
