// The rebuild (-p): the manifest checked, the assets encoded and placed, the raw bytes and the
// records written around them, all into a temporary file that takes the bundle's name only once
// it is complete.
//
// Layout. While every asset comes out as long as it was, everything stays where it was, and an
// unchanged directory gives the original file byte for byte. From the first asset (in file order)
// whose length changed on, each following asset is placed at the next multiple of the alignment
// that all the original index offsets share (up to 4096), after the one before; the bytes between
// moved assets that are not zeros move with the asset before them, zeros between them are padding
// and are not kept. Records never move. Index offsets and lengths follow, and so do the size
// fields whose relation to the layout the manifest names.
#include "rebuild/rebuild.h"

#include "io/console.h"
#include "io/outfile.h"
#include "io/paths.h"
#include "manifest/manifest.h"
#include "rebuild/document_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool plain_file_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// One or more index entries whose spans share bytes, placed as a unit.
struct Cluster {
    std::vector<size_t> members; // entry numbers, in the order of their spans
    uint64_t start = 0;          // the original extent
    uint64_t end = 0;
    bool identical = true; // every member has the same span
};

struct Rebuild {
    std::string dir_name;
    int dirfd = -1;
    Manifest m;
    RecordPlaces places;
    EncodeTables tables;
    OutputImage out;
    std::string error; // the message, without "ERROR:"
    std::string temp;  // the new file's name until it is complete

    std::vector<uint64_t> start, end; // each entry's original span
    std::vector<uint64_t> new_start;  // where each entry's bytes went
    std::vector<uint32_t> new_len;    // each entry's new length field
    uint64_t records_end = 0;

    std::string in_dir(const std::string &name) const { return dir_name + "/" + name; }
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
    bool contradiction(const std::string &what) {
        return fail(in_dir(kManifestName) + ": " + what);
    }
    std::string entry_name(size_t i) const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "index entry %zu (ID 0x%08X)", i, m.entries[i].ID);
        return buf;
    }
    const bundle_TypeInfo *tree_of(size_t i) const {
        const EntrySource &s = m.sources[i];
        if (s.borrowed >= 0) return &m.borrowed[static_cast<size_t>(s.borrowed)].root;
        for (const bundle_AssetInfo &t : m.types)
            if (t.typ == m.entries[i].type1) return &t.child;
        return nullptr;
    }
    // The bytes of an entry's span that the original file had.
    uint64_t original_bytes(size_t i) const {
        return start[i] >= m.length ? 0 : std::min(end[i], m.length) - start[i];
    }

    bool overlaps_records(uint64_t a, uint64_t b) const {
        auto meets = [&](uint64_t s, uint64_t e) { return a < e && s < b; };
        return meets(0, places.header_end) || meets(places.bundle, places.bundle_end) ||
               meets(places.info, places.index_end);
    }
    bool check();
    bool place_member(size_t i, uint64_t at, uint64_t &length, bool &unchanged);
    bool region_hash(uint64_t at, uint64_t length, uint64_t &hash);
    bool place_cluster(const Cluster &c, uint64_t at, uint64_t &length);
    bool lay_out(uint64_t &file_length);
    void write_records(uint64_t file_length);
};

bool Rebuild::check() {
    const size_t n = m.entries.size();
    places = record_places(m.header, m.bundle, m.info, format_table_bytes(m.table),
                           static_cast<uint32_t>(n));
    records_end = std::max({places.header_end, places.bundle_end, places.index_end});
    start.resize(n);
    end.resize(n);
    uint64_t assets_end = 0;
    for (size_t i = 0; i < n; ++i) {
        start[i] = entry_start(places, m.entries[i]);
        end[i] = start[i] + m.entries[i].len;
        assets_end = std::max(assets_end, end[i]);
    }
    if (!plain_file_name(m.bundle_name))
        return contradiction("bundle \"" + m.bundle_name + "\" is not a file name");
    for (size_t i = 0; i < n; ++i) {
        const EntrySource &s = m.sources[i];
        if (s.borrowed >= 0 && static_cast<size_t>(s.borrowed) >= m.borrowed.size())
            return contradiction(entry_name(i) + " names borrowed tree " +
                                 std::to_string(s.borrowed) + ", which the manifest lacks");
        if (s.kind == EntrySource::Document && tree_of(i) == nullptr)
            return contradiction(entry_name(i) +
                                 " has a document, but the format table has no "
                                 "tree for its type " +
                                 std::to_string(m.entries[i].type1));
        if (s.kind != EntrySource::Bytes && !plain_file_name(s.file))
            return contradiction(entry_name(i) + " names \"" + s.file +
                                 "\", which is not a file name");
        if (s.kind == EntrySource::Bytes && s.bytes.size() != original_bytes(i))
            return contradiction(entry_name(i) + " holds " + std::to_string(s.bytes.size()) +
                                 " bytes where its span has " + std::to_string(original_bytes(i)));
        for (const BytePatch &p : s.patches)
            if (p.at > m.entries[i].len || p.bytes.size() > m.entries[i].len - p.at)
                return contradiction(entry_name(i) + " has a patch beyond its length");
    }
    // The raw runs must be exactly the bytes that no record and no span produces.
    std::vector<ByteRange> raw;
    uint64_t covered = 0;
    for (const RawRun &r : m.raw) {
        const uint64_t size = r.zeros != 0 ? r.zeros : r.bytes.size();
        if (r.at < covered || r.at > m.length || size > m.length - r.at)
            return contradiction("raw run at " + std::to_string(r.at) +
                                 " overlaps another or lies beyond the file's length");
        if (!raw.empty() && raw.back().end == r.at)
            raw.back().end += size;
        else
            raw.push_back({r.at, r.at + size});
        covered = r.at + size;
    }
    const std::vector<ByteRange> gaps =
        unproduced_ranges(places, m.entries.data(), static_cast<uint32_t>(n), m.length);
    bool same = gaps.size() == raw.size();
    for (size_t k = 0; same && k < gaps.size(); ++k)
        same = gaps[k].start == raw[k].start && gaps[k].end == raw[k].end;
    if (!same)
        return contradiction("the raw runs do not fill exactly the bytes that the records and "
                             "the index entries leave (a record, offset or length changed?)");
    // Size fields said to follow the layout must do so in the original.
    LayoutPoints points;
    points.length = m.length;
    points.has_assets = n > 0;
    points.assets_end = static_cast<uint32_t>(assets_end);
    points.header_size = m.header.header_size;
    points.info = places.info;
    points.data_base = places.data_base;
    const uint32_t values[kSizeFields] = {
        m.header.file_size, m.header.data_size, m.header.data_size2, m.header.file_size2,
        m.bundle.size,      m.info.size0,       m.info.asset_size};
    for (int f = 0; f < kSizeFields; ++f) {
        const SizeRelation r = m.sizes[f];
        if (r == SizeRelation::None) continue;
        if (r >= SizeRelation::AssetsEnd && n == 0)
            return contradiction(std::string("sizes: ") + kSizeFieldNames[f] +
                                 " follows the end of assets, but the index is empty");
        if (relation_value(r, points) != values[f])
            return contradiction(std::string("sizes: ") + kSizeFieldNames[f] + " is " +
                                 std::to_string(values[f]) + ", not the " +
                                 kSizeRelationNames[static_cast<int>(r)] + " it follows");
    }
    tables.plans.nodes.resize(m.num_nodes);
    tables.plans.keep_going = m.keep_going;
    return true;
}

// Writes entry i's bytes at `at`; `length` receives how many, `unchanged` whether they are the
// original ones (for a document: before its patches, which this applies).
bool Rebuild::place_member(size_t i, uint64_t at, uint64_t &length, bool &unchanged) {
    const EntrySource &s = m.sources[i];
    out.seek(at);
    switch (s.kind) {
    case EntrySource::Bytes:
        out.put(s.bytes.data(), s.bytes.size());
        length = s.bytes.size();
        unchanged = true;
        return true;
    case EntrySource::Saved: {
        const int fd = openat(dirfd, s.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(in_dir(s.file) + ": " + std::strerror(errno));
        unsigned char chunk[1 << 16];
        length = 0;
        for (;;) {
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                const int err = errno;
                close(fd);
                return fail(in_dir(s.file) + ": " + std::strerror(err));
            }
            if (r == 0) break;
            out.put(chunk, static_cast<size_t>(r));
            length += static_cast<uint64_t>(r);
        }
        close(fd);
        unchanged = length == original_bytes(i);
        return true;
    }
    case EntrySource::Document: {
        const EncodeResult r = encode_document(dirfd, s.file, *tree_of(i), tables, at, &out);
        if (!r.ok) return fail(in_dir(s.file) + ": " + r.error);
        length = r.end - at;
        unchanged = r.hash == s.hash;
        if (unchanged) {
            for (const BytePatch &p : s.patches) {
                if (p.at + p.bytes.size() > length)
                    return contradiction(entry_name(i) + " has a patch beyond its encoding");
                out.overwrite(at + p.at, p.bytes.data(), p.bytes.size());
            }
        }
        return true;
    }
    }
    return false;
}

// A hash of bytes written, read back from the file.
bool Rebuild::region_hash(uint64_t at, uint64_t length, uint64_t &hash) {
    out.flush();
    StreamHash h;
    unsigned char chunk[1 << 16];
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, length));
        const ssize_t r = pread(out.fd, chunk, want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
            return fail(std::string("reading the new file back: ") +
                        (r < 0 ? std::strerror(errno) : "it ends early"));
        h.feed(chunk, static_cast<size_t>(r));
        at += static_cast<uint64_t>(r);
        length -= static_cast<uint64_t>(r);
    }
    hash = h.digest();
    return true;
}

bool Rebuild::place_cluster(const Cluster &c, uint64_t at, uint64_t &length) {
    if (c.identical) {
        // Every member gives the bytes of the one span; they must agree.
        uint64_t first_length = 0, first_hash = 0;
        for (size_t k = 0; k < c.members.size(); ++k) {
            const size_t i = c.members[k];
            uint64_t len = 0;
            bool unchanged = false;
            if (!place_member(i, at, len, unchanged)) return false;
            new_start[i] = at;
            new_len[i] = len == original_bytes(i) ? m.entries[i].len : static_cast<uint32_t>(len);
            if (c.members.size() == 1) {
                length = len;
                return true;
            }
            uint64_t h = 0;
            if (!region_hash(at, len, h)) return false;
            if (k == 0) {
                first_length = len;
                first_hash = h;
            } else if (len != first_length || h != first_hash) {
                return fail(entry_name(c.members[0]) + " and " + entry_name(i) +
                            " share their bytes in the bundle, and their " + "contents now differ");
            }
        }
        length = first_length;
        return true;
    }
    // Spans that overlap in part: only as they were.
    for (const size_t i : c.members) {
        uint64_t len = 0;
        bool unchanged = false;
        const uint64_t member_at = at + (start[i] - c.start);
        if (!place_member(i, member_at, len, unchanged)) return false;
        if (!unchanged || len != original_bytes(i))
            return fail(entry_name(i) + " shares bytes with " +
                        entry_name(c.members[0] == i ? c.members[1] : c.members[0]) +
                        " in part, so it cannot change");
        new_start[i] = member_at;
        new_len[i] = m.entries[i].len;
    }
    length = c.end - c.start;
    return true;
}

bool Rebuild::lay_out(uint64_t &file_length) {
    const size_t n = m.entries.size();
    new_start.assign(n, 0);
    new_len.assign(n, 0);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return start[a] != start[b] ? start[a] < start[b]
               : end[a] != end[b]   ? end[a] < end[b]
                                    : a < b;
    });
    std::vector<Cluster> clusters;
    for (const size_t i : order) {
        if (!clusters.empty()) {
            Cluster &c = clusters.back();
            const bool same = start[i] == c.start && end[i] == c.end;
            if (same || start[i] < c.end) {
                c.identical = c.identical && same;
                c.members.push_back(i);
                c.end = std::max(c.end, end[i]);
                continue;
            }
        }
        clusters.push_back({{i}, start[i], end[i], true});
    }
    // The alignment that every original offset shares.
    uint32_t align = 4096;
    for (const bundle_AssetIndexEntry &e : m.entries)
        while (align > 1 && e.offset % align != 0)
            align >>= 1;

    uint64_t cursor = 0;    // the end of what has been placed among the assets
    uint64_t fixed_end = 0; // the end of the raw runs that stay where they were
    bool moved = false;     // an asset came out of another length, or moved
    int64_t shift = 0;      // how far bytes after the last cluster move
    bool after_cluster = false;
    size_t next_run = 0;
    auto place_runs_before = [&](uint64_t limit) {
        for (; next_run < m.raw.size() && m.raw[next_run].at < limit; ++next_run) {
            const RawRun &r = m.raw[next_run];
            const uint64_t size = r.zeros != 0 ? r.zeros : r.bytes.size();
            const bool attached = after_cluster && r.at >= records_end;
            if (!attached) {
                fixed_end = std::max(fixed_end, r.at + size);
                if (r.zeros == 0) {
                    out.seek(r.at);
                    out.put(r.bytes.data(), r.bytes.size());
                }
                continue;
            }
            // Zeros among moved assets are padding; in place they are there already.
            if (r.zeros != 0) {
                if (!moved) cursor = std::max(cursor, r.at + size);
                continue;
            }
            const uint64_t at = r.at + static_cast<uint64_t>(shift);
            out.seek(at);
            out.put(r.bytes.data(), r.bytes.size());
            cursor = std::max(cursor, at + size);
        }
    };
    for (const Cluster &c : clusters) {
        place_runs_before(c.start);
        uint64_t at = c.start;
        if (moved) {
            const uint64_t base = places.data_base;
            const uint64_t offset = cursor > base ? cursor - base : 0;
            at = base + (offset + align - 1) / align * align;
        }
        uint64_t length = 0;
        if (!place_cluster(c, at, length)) return false;
        if (moved && overlaps_records(at, at + length))
            return fail(entry_name(c.members[0]) + " would overlap the bundle's records once "
                                                   "the assets before it moved");
        if (at != c.start || length != c.end - c.start) moved = true;
        shift = static_cast<int64_t>(at + length) - static_cast<int64_t>(c.end);
        cursor = std::max(cursor, at + length);
        after_cluster = true;
    }
    place_runs_before(UINT64_MAX);
    file_length = moved ? std::max({cursor, fixed_end, records_end}) : m.length;
    return true;
}

void put_be32(OutputImage &out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.put(b, 4);
}

void put_le32(OutputImage &out, uint32_t v) {
    out.put_bits(v, 4);
}

void put_cstr(OutputImage &out, const char *s) {
    out.put(s, std::strlen(s) + 1);
}

void put_tree(OutputImage &out, const bundle_TypeInfo &root) {
    std::vector<const bundle_TypeInfo *> pending{&root};
    while (!pending.empty()) {
        const bundle_TypeInfo *n = pending.back();
        pending.pop_back();
        out.put(n->type_name, n->type_name_len);
        out.put("", 1);
        out.put(n->identifier, n->identifier_len);
        out.put("", 1);
        for (const uint32_t w : {n->size, n->idx, n->unk[0], n->unk[1], n->flags, n->num_sub_elem})
            put_le32(out, w);
        for (uint32_t k = n->num_sub_elem; k > 0; --k)
            pending.push_back(&n->children[k - 1]);
    }
}

void Rebuild::write_records(uint64_t file_length) {
    const size_t n = m.entries.size();
    LayoutPoints points;
    points.length = file_length;
    points.has_assets = n > 0;
    uint64_t assets_end = 0;
    for (size_t i = 0; i < n; ++i)
        assets_end = std::max(assets_end, new_start[i] + new_len[i]);
    points.assets_end = static_cast<uint32_t>(assets_end);
    points.header_size = m.header.header_size;
    points.info = places.info;
    points.data_base = places.data_base;
    auto size_field = [&](SizeField f, uint32_t value) {
        return m.sizes[f] == SizeRelation::None ? value : relation_value(m.sizes[f], points);
    };

    const bundle_Header &h = m.header;
    out.seek(0);
    out.put(h.signature, sizeof h.signature);
    put_be32(out, h.signature_unknown);
    out.put(&h.ver_major, 1);
    put_cstr(out, h.ver_str);
    put_cstr(out, h.ver_str_exact);
    for (const uint32_t w : {size_field(FileSize, h.file_size), h.header_size, h.unk_c1, h.unk_c2,
                             size_field(DataSize, h.data_size), size_field(DataSize2, h.data_size2),
                             size_field(FileSize2, h.file_size2), h.unk_atend})
        put_be32(out, w);

    out.seek(places.bundle);
    put_be32(out, m.bundle.unk);
    put_cstr(out, m.bundle.name);
    put_be32(out, m.bundle.data_ofs_bundleinfo);
    put_be32(out, size_field(BundleSize, m.bundle.size));

    out.seek(places.info);
    for (const uint32_t w :
         {size_field(Size0, m.info.size0), size_field(AssetSize, m.info.asset_size), m.info.unk_a,
          m.info.data_ofs_bundledata, m.info.unk_b})
        put_be32(out, w);
    put_cstr(out, m.table.version);
    put_le32(out, m.table.unk);
    put_le32(out, static_cast<uint32_t>(m.types.size()));
    for (const bundle_AssetInfo &t : m.types) {
        put_le32(out, t.typ);
        put_tree(out, t.child);
    }
    put_le32(out, 0);
    put_le32(out, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const bundle_AssetIndexEntry &e = m.entries[i];
        put_le32(out, e.ID);
        put_le32(out, static_cast<uint32_t>(new_start[i] - places.data_base));
        put_le32(out, new_len[i]);
        put_le32(out, e.type1);
        put_le32(out, e.type2);
    }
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

int rebuild(Rebuild &r, Console &console, const char *directory) {
    r.dir_name = directory;
    while (r.dir_name.size() > 1 && r.dir_name.back() == '/')
        r.dir_name.pop_back();
    r.dirfd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.dirfd < 0) {
        const int err = errno;
        print_err(console, 0, "Opening directory %s, %s\n", directory, std::strerror(err));
        return -1;
    }
    std::string error;
    if (!manifest_read(r.dirfd, r.m, error)) {
        print_err(console, 0, "%s: %s\n", r.in_dir(kManifestName).c_str(), error.c_str());
        return -1;
    }
    if (!r.check()) {
        print_err(console, 0, "%s\n", r.error.c_str());
        return -1;
    }
    const std::string parent = parent_of(r.dir_name);
    std::string &temp = r.temp;
    temp = (parent == "/" ? "" : parent) + "/.vorkelin-rebuild-XXXXXX";
    r.out.fd = file_create_unique(temp);
    if (r.out.fd < 0) {
        const int err = errno;
        print_err(console, 0, "Writing file %s, %s\n", temp.c_str(), std::strerror(err));
        return -1;
    }
    uint64_t length = 0;
    bool ok = r.lay_out(length);
    if (ok) {
        r.write_records(length);
        if (r.out.error == 0 && ftruncate(r.out.fd, static_cast<off_t>(length)) != 0)
            r.out.error = errno;
        if (r.out.error != 0)
            ok = r.fail("Writing file " + temp + ", " + std::strerror(r.out.error));
    }
    if (close(r.out.fd) != 0 && ok)
        ok = r.fail("Writing file " + temp + ", " + std::strerror(errno));
    r.out.fd = -1;
    std::string name;
    if (ok) {
        name = claim_name(temp, parent, r.m.bundle_name, error);
        if (name.empty()) ok = r.fail(error);
    }
    if (!ok) {
        unlink(temp.c_str());
        temp.clear();
        print_err(console, 0, "%s\n", r.error.c_str());
        return -1;
    }
    temp.clear();
    print(console, 0, "Rebuilt %s\n", name.c_str());
    return 0;
}

} // namespace

int bundle_rebuild(Console &console, const char *directory) {
    Rebuild r;
    int status;
    try {
        status = rebuild(r, console, directory);
    } catch (const std::bad_alloc &) {
        if (r.out.fd >= 0) close(r.out.fd);
        if (!r.temp.empty()) unlink(r.temp.c_str());
        console_write(console, "Can't alloc more memory");
        status = 1;
    }
    if (r.dirfd >= 0) close(r.dirfd);
    return status;
}
