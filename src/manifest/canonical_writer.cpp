// The comparison of a dump's canonical encoding with the asset's bytes.
#include "manifest/canonical_writer.h"

#include "dump/json_writer.h"
#include "dump/walk_impl.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

void add_patch(std::vector<BytePatch> &patches, uint64_t at, const unsigned char *bytes, size_t n) {
    if (!patches.empty() && patches.back().at + patches.back().bytes.size() == at) {
        patches.back().bytes.append(reinterpret_cast<const char *>(bytes), n);
        return;
    }
    patches.push_back({at, std::string(reinterpret_cast<const char *>(bytes), n)});
}

} // namespace

void CompareSink::flush() {
    if (len == 0) return;
    const size_t want = buf_pos >= file_size
                            ? 0
                            : static_cast<size_t>(std::min<uint64_t>(len, file_size - buf_pos));
    // Bytes the file does not give back count as differing: a patch cannot hold them, and the
    // asset would then not come back exactly, which the rebuild's hash check does not catch.
    const size_t have = stream_read_at(in, orig, want, buf_pos);
    // Counts still open in this chunk are compared when they are filled in.
    for (auto it = pending.rbegin(); it != pending.rend() && !it->flushed; ++it) {
        const size_t off = static_cast<size_t>(it->at - buf_pos);
        for (size_t i = 0; i < 4; ++i)
            it->orig[i] = off + i < have ? orig[off + i] : 0;
        std::memcpy(buf.data() + off, it->orig, 4);
        it->flushed = true;
    }
    // Almost every chunk is the same: compared whole first.
    if (std::memcmp(buf.data(), orig, have) == 0) {
        buf_pos += len;
        len = 0;
        return;
    }
    for (size_t i = 0; i < have;) {
        if (buf[i] == orig[i]) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < have && buf[j] != orig[j])
            ++j;
        add_patch(patches, buf_pos + i - asset_start, orig + i, j - i);
        i = j;
    }
    buf_pos += len;
    len = 0;
}

void CompareSink::fill_count(uint64_t at, uint32_t count) {
    const Pending p = pending.back();
    pending.pop_back();
    unsigned char bytes[4];
    std::memcpy(bytes, &count, 4);
    if (!p.flushed) {
        std::memcpy(buf.data() + (at - buf_pos), bytes, 4);
        return;
    }
    if (std::memcmp(bytes, p.orig, 4) != 0) add_patch(patches, at - asset_start, p.orig, 4);
}

void CompareSink::finish() {
    flush();
    // Counts filled in after their chunk was compared came out of order.
    std::sort(patches.begin(), patches.end(),
              [](const BytePatch &x, const BytePatch &y) { return x.at < y.at; });
    std::vector<BytePatch> merged;
    for (BytePatch &p : patches) {
        if (!merged.empty() && merged.back().at + merged.back().bytes.size() == p.at)
            merged.back().bytes += p.bytes;
        else
            merged.push_back(std::move(p));
    }
    patches = std::move(merged);
}

template DumpFailure bundle_extract_data<TeeWriter<JsonWriter, CanonicalWriter>>(
    DumpState &, TeeWriter<JsonWriter, CanonicalWriter> &, const bundle_TypeInfo *, int64_t);
