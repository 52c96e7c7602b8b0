// The rebuild (-p): the manifest read and checked, the assets encoded and placed, the raw bytes and
// the records written around them, all into a temporary file that takes the bundle's name only
// once it is complete. Index offsets and lengths follow the placement (placement.h), and so do the
// size fields whose relation to the layout the manifest names.
#include "rebuild/rebuild.h"

#include "io/console.h"
#include "io/outfile.h"
#include "io/paths.h"
#include "manifest/layout.h"
#include "rebuild/manifest_reader.h"
#include "rebuild/placement.h"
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

// The records at their places: the index as placed, and the size fields that follow the layout
// following the new one.
void write_records(OutputImage &out, const RebuildInput &in, const Placement &placed) {
    const Manifest &m = in.m;
    const auto n = static_cast<uint32_t>(placed.entries.size());
    const LayoutPoints points = layout_points(in.places, placed.length, placed.entries.data(), n);
    bundle_Header header = m.header;
    bundle_AssetBundle bundle = m.bundle;
    bundle_AssetBundleInfo info = m.info;
    const auto sizes = size_fields(header, bundle, info);
    for (int f = 0; f < kSizeFields; ++f)
        if (m.sizes[f] != SizeRelation::None) *sizes[f] = relation_value(m.sizes[f], points);

    out.seek(0);
    write_record(out, header);
    out.seek(in.places.bundle);
    write_record(out, bundle);
    out.seek(in.places.info);
    write_record(out, info);
    write_record(out, m.table);
    for (const bundle_AssetInfo &t : m.types) {
        write_record(out, t);
        write_tree(out, t.child);
    }
    write_record(out, bundle_AssetIndexTable{n, nullptr});
    for (const bundle_AssetIndexEntry &e : placed.entries)
        write_record(out, e);
    out.flush();
}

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

Failure write_failure(const std::string &name, int err) {
    return failure_err(-1, 0, "Writing file %s, %s\n", name.c_str(), std::strerror(err));
}

// Returns the new file's name.
Result<std::string> rebuild(Rebuild &r, const char *directory) {
    RebuildInput &in = r.in;
    in.dir_name = directory;
    while (in.dir_name.size() > 1 && in.dir_name.back() == '/')
        in.dir_name.pop_back();
    in.dirfd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in.dirfd < 0)
        return failure_err(-1, 0, "Opening directory %s, %s\n", directory, std::strerror(errno));
    Result<Manifest> m = manifest_read(in.dirfd, in.in_dir(kManifestName));
    if (!m) return m.take_failure();
    in.m = std::move(*m);
    if (Status checked = check_manifest(in); !checked) return checked.take_failure();

    const std::string parent = parent_of(in.dir_name);
    std::string temp = (parent == "/" ? "" : parent) + "/.vorkelin-rebuild-XXXXXX";
    r.out.fd = file_create_unique(temp);
    if (r.out.fd < 0) return write_failure(temp, errno);
    r.temp = temp;
    Result<Placement> placed = place_assets(in, r.out);
    if (!placed) return placed.take_failure();
    write_records(r.out, in, *placed);
    if (r.out.error == 0 && ftruncate(r.out.fd, static_cast<off_t>(placed->length)) != 0)
        r.out.error = errno;
    if (r.out.error != 0) return write_failure(temp, r.out.error);
    const int fd = r.out.fd;
    r.out.fd = -1;
    if (close(fd) != 0) return write_failure(temp, errno);
    std::string error;
    std::string name = claim_name(temp, parent, in.m.bundle_name, error);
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
