// The assets and the raw runs placed in the new file.
#include "rebuild/placement.h"

#include "export/texture_layout.h"
#include "manifest/asset_encoder.h"
#include "rebuild/document_encoder.h"
#include "rebuild/exported_edits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>

namespace {

// One or more index entries whose spans share bytes, placed as a unit.
struct Cluster {
    // Views into place()'s `order`, so that vector must neither grow nor be sorted again while the
    // clusters are in use.
    std::span<const size_t> members; // entry numbers, in the order of their spans
    uint64_t start = 0;              // the original extent
    uint64_t end = 0;
    bool identical = true; // every member has the same span
};

// Entry i's bytes as placed.
struct Placed {
    uint64_t length = 0;
    bool unchanged = false; // the original ones (for a document: before its patches)
};

// place() groups the entries into clusters, place_cluster() settles where each member goes, and
// place_member() produces its bytes. Writes to out_ give no result here: their errors gather in
// out_.error, which rebuild_write looks at after the records are written. new_start and new_len
// fill up cluster by cluster and go into the index only at the end.
class Placer {
  public:
    Placer(const RebuildInput &in, OutputImage &out) : in_(in), m_(in.m), out_(out) {
        tables_.plans.nodes.resize(m_.num_nodes);
        tables_.plans.keep_going = m_.keep_going;
    }
    Result<Placement> place();

  private:
    const RebuildInput &in_;
    const Manifest &m_;
    OutputImage &out_;
    EncodeTables tables_;
    JsonEventQueue events_; // documents are parsed on its worker thread while they are encoded
    std::vector<uint64_t> new_start; // where each entry's bytes went
    std::vector<uint32_t> new_len;   // each entry's new length field

    Failure fail(const std::string &message) const {
        return failure_err(-1, 0, "%s\n", message.c_str());
    }
    // Ranges are half-open, so touching is no overlap: [100, 200) does not meet a record at [200,
    // 260).
    bool overlaps_records(uint64_t a, uint64_t b) const {
        const RecordPlaces &p = in_.places;
        auto meets = [&](uint64_t s, uint64_t e) { return a < e && s < b; };
        return meets(0, p.header_end) || meets(p.bundle, p.bundle_end) ||
               meets(p.info, p.index_end);
    }
    Result<Placed> place_member(size_t i, uint64_t at);
    Result<uint64_t> region_hash(uint64_t at, uint64_t length);
    Result<uint64_t> place_cluster(const Cluster &c, uint64_t at);
};

// Writes entry i's bytes at `at`.
Result<Placed> Placer::place_member(size_t i, uint64_t at) {
    const EntrySource &s = m_.sources[i];
    out_.seek(at);
    switch (s.kind) {
    case EntrySource::Bytes:
        out_.put(s.bytes.data(), s.bytes.size());
        return Placed{s.bytes.size(), true};
    case EntrySource::Saved: {
        // O_NOFOLLOW makes the open fail when the name is a symbolic link.
        const int fd = openat(in_.dirfd, s.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(in_.in_dir(s.file) + ": " + std::strerror(errno));
        unsigned char chunk[1 << 16];
        uint64_t length = 0;
        for (;;) {
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                // close() may change errno, so the read's error is kept first.
                const int err = errno;
                close(fd);
                return fail(in_.in_dir(s.file) + ": " + std::strerror(err));
            }
            if (r == 0) break;
            out_.put(chunk, static_cast<size_t>(r));
            length += static_cast<uint64_t>(r);
        }
        close(fd);
        return Placed{length, length == in_.original_bytes(i)};
    }
    case EntrySource::Document: {
        Result<DocumentEdits> edits = exported_edits(in_, i);
        if (!edits) return edits.take_failure();
        // The encoder writes straight into out_ from `at` on, and the end it reports gives the
        // length. Its hash against the manifest's tells whether the document still encodes as it
        // did.
        Result<EncodedAsset> r = encode_document(in_.dirfd, in_.dir_name, s.file, *in_.tree_of(i),
                                                 tables_, at, &out_, &*edits, &events_);
        if (!r) return r.take_failure();
        const Placed placed{r->end - at, r->hash == s.hash};
        // A texture whose document changed must still fit its image data, by the arithmetic
        // the export uses.
        if (!placed.unchanged) {
            const bundle_TypeInfo &root = *in_.tree_of(i);
            const std::optional<texture::TextureFields> fields =
                texture::texture_fields(r->texture);
            if (std::string_view(root.type_name, root.type_name_len) == "Texture2D" && fields) {
                const texture::LayoutResult plan = texture::plan_texture_layout(*fields);
                if (plan.outcome == texture::LayoutOutcome::Refused)
                    return fail(in_.in_dir(s.file) +
                                ": its texture no longer fits its image data: " + plan.message +
                                " (" + texture::texture_members_text(r->texture) + ")");
            }
        }
        // Patches are offsets into the encoding the manifest was written for, so they apply only
        // while the hash still matches; an edited document goes out without them. A patch may end
        // exactly at the end: in 100 bytes, 4 bytes at 96 pass and 4 bytes at 97 are refused.
        if (placed.unchanged) {
            for (const BytePatch &p : s.patches) {
                if (p.at + p.bytes.size() > placed.length)
                    return fail(in_.in_dir(kManifestName) + ": " + in_.entry_name(i) +
                                " has a patch beyond its encoding");
                out_.overwrite(at + p.at, p.bytes.data(), p.bytes.size());
            }
        }
        return placed;
    }
    }
    return fail("unknown entry source");
}

// A hash of bytes written, read back from the file.
Result<uint64_t> Placer::region_hash(uint64_t at, uint64_t length) {
    // pread below goes to the descriptor, so what out_ still holds must reach the file first.
    out_.flush();
    StreamHash h;
    unsigned char chunk[1 << 16];
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, length));
        const ssize_t r = pread(out_.fd, chunk, want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        // A read of 0 has to fail as well: `length` would no longer shrink and the loop would not
        // end.
        if (r <= 0)
            return fail(std::string("reading the new file back: ") +
                        (r < 0 ? std::strerror(errno) : "it ends early"));
        h.feed(chunk, static_cast<size_t>(r));
        at += static_cast<uint64_t>(r);
        length -= static_cast<uint64_t>(r);
    }
    return h.digest();
}

// Places the cluster's members at `at`; returns the length it takes.
Result<uint64_t> Placer::place_cluster(const Cluster &c, uint64_t at) {
    if (c.identical) {
        // Every member gives the bytes of the one span; they must agree.
        uint64_t first_length = 0, first_hash = 0;
        for (size_t k = 0; k < c.members.size(); ++k) {
            const size_t i = c.members[k];
            Result<Placed> placed = place_member(i, at);
            if (!placed) return placed.take_failure();
            const uint64_t len = placed->length;
            new_start[i] = at;
            // An entry that kept its length keeps the manifest's length field as it stands; only a
            // changed length is written anew.
            new_len[i] =
                len == in_.original_bytes(i) ? m_.entries[i].len : static_cast<uint32_t>(len);
            // A span with one owner has nothing to agree with, which spares reading it back.
            if (c.members.size() == 1) return len;
            // The next member is written over this one at the same place, so the hash must be
            // taken now. Two entries sharing a span can therefore change, but only if both come
            // out with the same new bytes.
            Result<uint64_t> h = region_hash(at, len);
            if (!h) return h.take_failure();
            if (k == 0) {
                first_length = len;
                first_hash = *h;
            } else if (len != first_length || *h != first_hash) {
                return fail(in_.entry_name(c.members[0]) + " and " + in_.entry_name(i) +
                            " share their bytes in the bundle, and their contents now differ");
            }
        }
        return first_length;
    }
    // Spans that overlap in part: only as they were.
    for (const size_t i : c.members) {
        // Members keep their distance from the cluster's start: with the cluster moved from 1000
        // to 4096, a member at 1200 goes to 4296.
        const uint64_t member_at = at + (in_.spans[i].start - c.start);
        Result<Placed> placed = place_member(i, member_at);
        if (!placed) return placed.take_failure();
        // The message can name members[1] because a cluster that is not identical has at least two
        // members.
        if (!placed->unchanged || placed->length != in_.original_bytes(i))
            return fail(in_.entry_name(i) + " shares bytes with " +
                        in_.entry_name(c.members[0] == i ? c.members[1] : c.members[0]) +
                        " in part, so it cannot change");
        new_start[i] = member_at;
        new_len[i] = m_.entries[i].len;
    }
    // No member changed, so the extent is the original one and only the place can differ.
    return c.end - c.start;
}

Result<Placement> Placer::place() {
    const size_t n = m_.entries.size();
    const std::vector<ByteRange> &spans = in_.spans;
    new_start.assign(n, 0);
    new_len.assign(n, 0);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    // Sorting by start, then end, puts equal spans side by side, as the clustering needs; the
    // entry number makes the order the same on every run.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return spans[a].start != spans[b].start ? spans[a].start < spans[b].start
               : spans[a].end != spans[b].end   ? spans[a].end < spans[b].end
                                                : a < b;
    });
    // Each cluster's members are a run of `order`.
    std::vector<Cluster> clusters;
    // Spans [0, 100), [0, 100), [50, 120) and [120, 130) give two clusters: the first three join
    // as [0, 120), no longer identical because of the third, and the last starts its own, since
    // 120 is not below the end 120.
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        if (!clusters.empty()) {
            Cluster &c = clusters.back();
            const bool same = spans[i].start == c.start && spans[i].end == c.end;
            // `same` is tested apart for empty spans: two at [40, 40) belong together, though 40 <
            // 40 is false.
            if (same || spans[i].start < c.end) {
                c.identical = c.identical && same;
                // The next member is the next element of `order`, so the view just grows by one.
                c.members = {c.members.data(), c.members.size() + 1};
                c.end = std::max(c.end, spans[i].end);
                continue;
            }
        }
        clusters.push_back({{&order[k], 1}, spans[i].start, spans[i].end, true});
    }
    const uint32_t align = shared_alignment(m_.entries);
    // The qualifier is needed because the variable hides the function of the same name.
    const uint64_t records_end = ::records_end(in_.places);

    uint64_t cursor = 0;    // the end of what has been placed among the assets
    uint64_t fixed_end = 0; // the end of the raw runs that stay where they were
    bool moved = false;     // an asset came out of another length, or moved
    int64_t shift = 0;      // how far bytes after the last cluster move
    bool after_cluster = false;
    size_t next_run = 0;
    // Places the runs that start before `limit`, moved by the shift of the cluster last placed.
    // next_run does not go back, so the runs must come in ascending order of `at`.
    auto place_runs_before = [&](uint64_t limit) {
        for (; next_run < m_.raw.size() && m_.raw[next_run].at < limit; ++next_run) {
            const RawRun &r = m_.raw[next_run];
            const uint64_t size = r.zeros != 0 ? r.zeros : r.bytes.size();
            // Runs before the first cluster or below the end of the records stay put, because the
            // records do not move.
            const bool attached = after_cluster && r.at >= records_end;
            if (!attached) {
                fixed_end = std::max(fixed_end, r.at + size);
                // Zeros need no write: bytes of a new file that nothing wrote read as zeros.
                if (r.zeros == 0) {
                    out_.seek(r.at);
                    out_.put(r.bytes.data(), r.bytes.size());
                }
                continue;
            }
            // Zeros among moved assets are padding; in place they are there already.
            if (r.zeros != 0) {
                if (!moved) cursor = std::max(cursor, r.at + size);
                continue;
            }
            // A negative shift works through unsigned wraparound: a run at 5000 with shift -16
            // goes to 4984.
            const uint64_t at = r.at + static_cast<uint64_t>(shift);
            out_.seek(at);
            out_.put(r.bytes.data(), r.bytes.size());
            cursor = std::max(cursor, at + size);
        }
    };
    for (const Cluster &c : clusters) {
        // These runs lie before this cluster, so they must go out while `shift` still belongs to
        // the previous one; they also push `cursor` on for the placement below.
        place_runs_before(c.start);
        uint64_t at = c.start;
        if (moved) {
            // Index offsets count from data_base, so the offset is rounded up, not the file
            // position. With base 4096, align 16 and cursor 10300, offset 6204 becomes 6208 and
            // the cluster goes to 10304.
            const uint64_t base = in_.places.data_base;
            const uint64_t offset = cursor > base ? cursor - base : 0;
            at = base + (offset + align - 1) / align * align;
        }
        Result<uint64_t> length = place_cluster(c, at);
        if (!length) return length.take_failure();
        if (moved && overlaps_records(at, at + *length))
            return fail(in_.entry_name(c.members[0]) +
                        " would overlap the bundle's records once the assets before it moved");
        // The first cluster to change length still starts at its old place; only those after it
        // are laid out anew. The flag is not cleared again, even if a later cluster lands where it
        // was.
        if (at != c.start || *length != c.end - c.start) moved = true;
        // Measured between the old and new ends: a cluster at [1000, 1100) that now takes 108
        // bytes gives 8, so a run at 1100 goes to 1108.
        shift = static_cast<int64_t>(at + *length) - static_cast<int64_t>(c.end);
        cursor = std::max(cursor, at + *length);
        after_cluster = true;
    }
    // With no cluster left, the limit lets through the runs behind the last one.
    place_runs_before(UINT64_MAX);

    Placement placement;
    // Unmoved, the file keeps its old length, trailing zeros included. Otherwise it ends with
    // whatever reaches furthest: the assets, a run that stayed, or the records, which may lie
    // behind the assets.
    placement.length = moved ? std::max({cursor, fixed_end, records_end}) : m_.length;
    placement.entries = m_.entries;
    for (size_t i = 0; i < n; ++i) {
        placement.entries[i].offset = static_cast<uint32_t>(new_start[i] - in_.places.data_base);
        placement.entries[i].len = new_len[i];
    }
    return placement;
}

} // namespace

uint32_t shared_alignment(const std::vector<bundle_AssetIndexEntry> &entries) {
    // Halving keeps the earlier offsets divisible, so one pass is enough. Offsets 4096 and 6160
    // give 16; an odd offset brings it down to 1, while no entries, or only offsets of 0, leave
    // 4096.
    uint32_t align = 4096;
    for (const bundle_AssetIndexEntry &e : entries)
        while (align > 1 && e.offset % align != 0)
            align >>= 1;
    return align;
}

Result<Placement> place_assets(const RebuildInput &in, OutputImage &out) {
    return Placer(in, out).place();
}
