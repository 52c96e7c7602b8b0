// The raw form of a rebuilt bundle.
#include "rebuild/rebuild_image.h"

#include "io/temp_file.h"
#include "manifest/layout.h"
#include "rebuild/manifest_reader.h"
#include "rebuild/placement.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The records at their places: the index as placed, and the size fields that follow the layout
// following the new one.
void write_records(OutputImage &out, const RebuildInput &in, const Placement &placed) {
    const Manifest &m = in.m;
    const auto n = static_cast<uint32_t>(placed.entries.size());
    // Computed from the new length and the placed index, so the placement must be final by now.
    const LayoutPoints points = layout_points(in.places, placed.length, placed.entries.data(), n);
    // Copies, since the manifest is const here; size_fields() gives pointers into them, in the
    // order of m.sizes. A field with relation None keeps the manifest's value.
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
    // From here to the index each record follows the one before without a seek, so the order of
    // these writes is the layout: a type is followed at once by its tree, and the entry count by
    // the entries.
    write_record(out, info);
    write_record(out, m.table);
    for (const bundle_AssetInfo &t : m.types) {
        write_record(out, t);
        write_tree(out, t.child);
    }
    write_record(out, bundle_AssetIndexTable{n, nullptr});
    for (const bundle_AssetIndexEntry &e : placed.entries)
        write_record(out, e);
    // Brings the last buffered bytes out, so that rebuild_write sees their error before it sets
    // the file's length.
    out.flush();
}

} // namespace

Failure write_failure(const std::string &name, int err) {
    return failure_err(-1, 0, "Writing file %s, %s\n", name.c_str(), std::strerror(err));
}

uint64_t header_levels_at(const char *ver_str, const char *ver_str_exact) {
    // Each + 1 counts the zero byte that strlen leaves out: "5.x.x" and "5.3.4f1" give 13 + 6 + 8
    // + 16 = 43.
    return 13 + std::strlen(ver_str) + 1 + std::strlen(ver_str_exact) + 1 + 16;
}

Status rebuild_prepare(RebuildInput &in, const char *directory) {
    in.dir_name = directory;
    while (in.dir_name.size() > 1 && in.dir_name.back() == '/')
        in.dir_name.pop_back();
    // Stays open when a later step fails; bundle_rebuild closes it through `in`.
    in.dirfd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in.dirfd < 0)
        return failure_err(-1, 0, "Opening directory %s, %s\n", directory, std::strerror(errno));
    Result<Manifest> m = manifest_read(in.dirfd, in.in_dir(kManifestName));
    if (!m) return m.take_failure();
    // The records point into the manifest's own storage. Moving hands the deques and node arrays
    // over whole, so those pointers stay good.
    in.m = std::move(*m);
    return check_manifest(in);
}

Result<RebuiltImage> rebuild_write(RebuildInput &in, OutputImage &out, const std::string &shown) {
    // Assets go first because the index and the size fields depend on where they end up.
    Result<Placement> placed = place_assets(in, out);
    if (!placed) return placed.take_failure();
    write_records(out, in, *placed);
    // Sets the exact length, which also supplies trailing zeros that were not written. It is
    // skipped after an earlier error so that the first one is reported.
    if (out.error == 0 && ftruncate(out.fd, static_cast<off_t>(placed->length)) != 0)
        out.error = errno;
    if (out.error != 0) return write_failure(shown, out.error);
    RebuiltImage image;
    image.bundle_name = in.m.bundle_name;
    image.length = placed->length;
    image.header_size = in.m.header.header_size;
    image.levels_at = header_levels_at(in.m.header.ver_str, in.m.header.ver_str_exact);
    image.compressed = in.m.compressed;
    image.serialized_at = in.places.info;
    return image;
}

Status copy_image(int image, uint64_t length, int out, const std::string &shown) {
    constexpr size_t kBlock = size_t{1} << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    for (uint64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - at));
        const ssize_t got = pread(image, buf.get(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // An image shorter than `length` is an error, not an early end of the copy.
        if (got <= 0)
            return failure_err(-1, 0, "Reading the rebuilt raw form, %s\n",
                               got == 0 ? "it ended early" : std::strerror(errno));
        if (const int err = write_all_at(out, buf.get(), static_cast<size_t>(got), at); err != 0)
            return write_failure(shown, err);
        // A short read is no failure: the next round goes on from where it stopped.
        at += static_cast<uint64_t>(got);
    }
    return {};
}
