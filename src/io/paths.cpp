// Path helpers and the output directory's name.
#include "io/paths.h"

#include "io/console.h"
#include "io/exit_path.h"
#include "io/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// A copy of the first `n` characters of `text`, from the standard allocator.
char *copy_of(const char *text, size_t n) {
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out == nullptr) memory_exhausted();
    memory_adopt(out);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

// Where the last component of `file` begins.
const char *last_component(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

} // namespace

char *filename_noext(const char *file) {
    const char *base = last_component(file);
    // Dots that open the component are part of its name ("..x", ".hidden").
    const char *name = base;
    while (*name == '.')
        ++name;
    const char *dot = *name != '\0' ? std::strrchr(name, '.') : nullptr;
    return copy_of(file, dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file));
}

int fileordir_present(const char *filedir) {
    struct stat st {};
    if (stat(filedir, &st) == 0) return 1;
    return errno == ENOENT ? 0 : 1;
}

namespace {

// What became of an attempt to claim a name as the output directory.
enum class Claim { Created, Taken, Refused };

// Claims `name` as the output directory. A name that exists, or that another process creates
// between the presence check and the creation, is taken; any other failure to create it is a
// refusal, whose errno is kept in `error`.
Claim claim_directory(const char *name, int &error) {
    if (fileordir_present(name)) return Claim::Taken;
    if (mkdir(name, 0777) == 0) return Claim::Created;
    if (errno == EEXIST) return Claim::Taken;
    error = errno;
    return Claim::Refused;
}

// The plain name, else the first free numbered one.
OutputDirectory claim_first_free(char *directory) {
    int error = 0;
    if (claim_directory(directory, error) != Claim::Taken) return {directory, error};
    const size_t room = std::strlen(directory) + 100;
    auto *altdirectory = static_cast<char *>(memory_alloc_array(room, 1));
    for (unsigned i = 0; i < 100; ++i) {
        std::snprintf(altdirectory, room, "%s.%u", directory, i);
        if (claim_directory(altdirectory, error) != Claim::Taken) return {altdirectory, error};
    }
    print_err(0, "Output directory (%s) already exists , max tries reached", altdirectory);
    vorkelin_exit(-1);
}

} // namespace

OutputDirectory createoutputdirectory(const char *filename, const char *outdir) {
    if (outdir == nullptr) return claim_first_free(filename_noext(filename));
    // The directory named is the output directory when it can be made now; one that exists
    // already is taken as the parent.
    if (mkdir(outdir, 0777) == 0) return {copy_of(outdir, std::strlen(outdir)), 0};
    if (errno != EEXIST) return {copy_of(outdir, std::strlen(outdir)), errno};
    struct stat st {};
    if (stat(outdir, &st) == 0 && !S_ISDIR(st.st_mode))
        return {copy_of(outdir, std::strlen(outdir)), ENOTDIR};
    char *stem = filename_noext(filename);
    std::string inside = outdir;
    if (!inside.empty() && inside.back() != '/') inside += '/';
    inside += last_component(stem);
    return claim_first_free(copy_of(inside.data(), inside.size()));
}
