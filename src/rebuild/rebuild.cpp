// The rebuild (-p): the manifest read and checked, the assets encoded and placed, the raw bytes and
// the records written around them, all into a temporary file that takes the bundle's name only
// once it is complete. Index offsets and lengths follow the placement (placement.h), and so do the
// size fields whose relation to the layout the manifest names.
#include "rebuild/rebuild.h"

#include "io/console.h"
#include "io/outfile.h"
#include "io/paths.h"
#include "io/temp_file.h"
#include "manifest/layout.h"
#include "rebuild/compressed_output.h"
#include "rebuild/container_rebuild.h"
#include "rebuild/manifest_reader.h"
#include "rebuild/placement.h"
#include "rebuild/rebuild_image.h"
#include "rebuild/rebuild_input.h"
#include "rebuild/rebuilt_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory that holds `path`, and the name of `path` in it.
std::string parent_of(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Gives the complete temporary file its final name: the bundle's, or else the first free one of
// <stem>.0<ext> to <stem>.99<ext>, never replacing a file. Returns the name, or "" after a
// message.
std::string claim_name(const std::string &temp, const std::string &parent,
                       const std::string &bundle, std::string &error) {
    const size_t dot = bundle.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? bundle : bundle.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : bundle.substr(dot);
    const std::string dir = parent == "." ? "" : parent == "/" ? "/" : parent + "/";
    const NameClaim claim = claim_free_name(dir + stem, ext, temp.c_str());
    if (claim.outcome == NameClaim::Made) return claim.name;
    if (claim.outcome == NameClaim::Refused)
        error = "Writing file " + claim.name + ", " + std::strerror(claim.error);
    else
        error = claim_exhausted_text("Output file", claim.name);
    return "";
}

// What a failing rebuild leaves to be undone.
struct Rebuild {
    RebuildInput in;
    OutputImage out;
    std::string temp; // the new file's name, once it is made, until it is complete
};

// Returns the new file's name.
Result<std::string> rebuild(Rebuild &r, const char *directory) {
    std::string dir_name = directory;
    while (dir_name.size() > 1 && dir_name.back() == '/')
        dir_name.pop_back();
    const std::string parent = parent_of(dir_name);
    std::string temp = (parent == "/" ? "" : parent) + "/.vorkelin-rebuild-XXXXXX";
    const bool container = holds_container_manifest(directory);
    if (!container) {
        Status prepared = rebuild_prepare(r.in, directory);
        if (!prepared) return prepared.take_failure();
    }
    // The raw form goes into a file without a name first when the file is made from it afterwards:
    // a bundle that came compressed, or a container of several files.
    const bool staged = container || r.in.m.compressed.has_value();
    if (staged) {
        Result<int> raw = temp_file_create({parent, ""});
        if (!raw) return raw.take_failure();
        r.out.fd = *raw;
    } else {
        r.out.fd = file_create_unique(temp);
        if (r.out.fd < 0) return write_failure(temp, errno);
        r.temp = temp;
    }
    Result<RebuiltImage> image =
        container ? rebuild_container_image(directory, r.out) : rebuild_write(r.in, r.out, temp);
    if (!image) return image.take_failure();
    if (staged) {
        const int fd = file_create_unique(temp);
        if (fd < 0) return write_failure(temp, errno);
        r.temp = temp;
        Status written = image->compressed
                             ? compressed_form_write(r.out.fd, image->length, image->header_size,
                                                     image->levels_at, *image->compressed, fd, temp)
                             : copy_image(r.out.fd, image->length, fd, temp);
        if (close(fd) != 0 && written) return write_failure(temp, errno);
        if (!written) return written.take_failure();
    }
    const int fd = r.out.fd;
    r.out.fd = -1;
    if (close(fd) != 0) return write_failure(staged ? "(the raw form)" : temp, errno);
    std::string error;
    std::string name = claim_name(temp, parent, image->bundle_name, error);
    if (name.empty()) return failure_err(-1, 0, "%s\n", error.c_str());
    r.temp.clear();
    return name;
}

} // namespace

int bundle_rebuild(Console &console, const char *directory) {
    Rebuild r;
    Result<std::string> name = Failure{};
    try {
        name = rebuild(r, directory);
    } catch (const std::bad_alloc &) {
        name = Failure{1, "Can't alloc more memory"};
    }
    if (r.out.fd >= 0) close(r.out.fd);
    if (!r.temp.empty()) unlink(r.temp.c_str());
    if (r.in.dirfd >= 0) close(r.in.dirfd);
    if (!name) {
        console_write(console, name.failure().message);
        return name.failure().status;
    }
    print(console, 0, "Rebuilt %s\n", name->c_str());
    return 0;
}
