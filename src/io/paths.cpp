// Path helpers, and the claim of a free name for a new output.
#include "io/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the last component of `file` begins.
const char *last_component(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

enum class Claim : uint8_t { Made, Taken, Refused };

Claim make_directory(const char *name) {
    if (fileordir_present(name)) return Claim::Taken;
    if (mkdir(name, 0777) == 0) return Claim::Made;
    return errno == EEXIST ? Claim::Taken : Claim::Refused;
}

// Gives the file `existing` the name `name` when no file has it.
Claim give_name(const char *existing, const char *name) {
    // A hard link is made only where no file is; the old name then goes.
    if (link(existing, name) == 0) {
        unlink(existing);
        return Claim::Made;
    }
    if (errno == EEXIST) return Claim::Taken;
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) {
        // A file system without hard links: rename, after checking that the name is free.
        struct stat st {};
        if (lstat(name, &st) == 0 || errno != ENOENT) return Claim::Taken;
        if (rename(existing, name) == 0) return Claim::Made;
    }
    return Claim::Refused;
}

} // namespace

std::string filename_noext(const char *file) {
    const char *base = last_component(file);
    // Dots that open the component are part of its name ("..x", ".hidden").
    const char *name = base;
    while (*name == '.')
        ++name;
    const char *dot = *name != '\0' ? std::strrchr(name, '.') : nullptr;
    return std::string(file, dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file));
}

int fileordir_present(const char *filedir) {
    struct stat st {};
    if (stat(filedir, &st) == 0) return 1;
    return errno == ENOENT ? 0 : 1;
}

NameClaim claim_free_name(const std::string &stem, const std::string &ext, const char *existing) {
    NameClaim claim;
    for (int k = -1; k < 100; ++k) {
        claim.name = k < 0 ? stem + ext : stem + "." + std::to_string(k) + ext;
        const Claim c = existing == nullptr ? make_directory(claim.name.c_str())
                                            : give_name(existing, claim.name.c_str());
        if (c == Claim::Made) {
            claim.outcome = NameClaim::Made;
            return claim;
        }
        if (c == Claim::Refused) {
            claim.outcome = NameClaim::Refused;
            claim.error = errno;
            return claim;
        }
    }
    claim.outcome = NameClaim::Exhausted;
    return claim;
}

std::string claim_exhausted_text(const char *what, const std::string &name) {
    return std::string(what) + " (" + name + ") already exists , max tries reached";
}

namespace {

// The failure of a directory that cannot be made, in the program's documented words.
Failure refused(const std::string &name, int error) {
    return failure_err(-1, 0, "chdir('%s') failed: %s\n", name.c_str(), std::strerror(error));
}

Result<std::string> claim_directory(const std::string &stem) {
    NameClaim claim = claim_free_name(stem, "");
    switch (claim.outcome) {
    case NameClaim::Made:
        return std::move(claim.name);
    case NameClaim::Refused:
        return refused(claim.name, claim.error);
    case NameClaim::Exhausted:
        break;
    }
    return failure_err(-1, 0, "%s", claim_exhausted_text("Output directory", claim.name).c_str());
}

} // namespace

Result<std::string> createoutputdirectory(const char *filename, const char *outdir) {
    if (outdir == nullptr) return claim_directory(filename_noext(filename));
    // The directory named is the output directory when it can be made now; one that exists
    // already is taken as the parent.
    if (mkdir(outdir, 0777) == 0) return std::string(outdir);
    if (errno != EEXIST) return refused(outdir, errno);
    struct stat st {};
    if (stat(outdir, &st) == 0 && !S_ISDIR(st.st_mode)) return refused(outdir, ENOTDIR);
    std::string inside = outdir;
    if (!inside.empty() && inside.back() != '/') inside += '/';
    const std::string stem = filename_noext(filename);
    inside += last_component(stem.c_str());
    return claim_directory(inside);
}
