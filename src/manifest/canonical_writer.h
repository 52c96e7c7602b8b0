// What a JSON dump gives back: a writer of the dump walk that encodes every value it is handed as
// the rebuild (-p) would encode it from the document, and compares that encoding with the asset's
// bytes in the bundle. The few bytes that differ (a bool stored as 2, a NaN's payload, non-zero
// bytes skipped by alignment, a negative list count) are kept as patches, together with the hash
// of the encoding, so that a rebuild from an unchanged document gives the original bytes exactly.
//
// TeeWriter hands each event of one walk to two writers: the JSON writer and this one.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "dump/tee_writer.h"
#include "dump/walk.h"
#include "io/input_stream.h"
#include "manifest/asset_encoder.h"
#include "manifest/buffered_sink.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of an asset that its canonical encoding does not reproduce: at `at` (counted from the
// asset's first byte) the asset holds `bytes`.
struct BytePatch {
    uint64_t at = 0;
    std::string bytes;
};

// Compares the encoding, chunk by chunk, with the bundle's bytes at the same positions.
struct CompareSink : BufferedSink<CompareSink, size_t{1} << 16> {

    const InputStream *in = nullptr; // the bundle file, read at positions
    uint64_t file_size = 0;          // bytes past it are not compared (alignment past the end)
    uint64_t asset_start = 0;        // patches count from here
    unsigned char orig[capacity];
    // Count placeholders not yet filled, innermost last: their original bytes are kept once their
    // chunk has been compared.
    struct Pending {
        uint64_t at;
        unsigned char orig[4];
        bool flushed;
    };
    std::vector<Pending> pending;
    std::vector<BytePatch> patches;

    void start(const InputStream *bundle, uint64_t position) {
        in = bundle;
        file_size = stream_file_size(bundle);
        asset_start = position;
        buf_pos = position;
        len = 0;
        pending.clear();
        patches.clear();
    }
    void placeholder(uint64_t at) {
        pending.push_back({at, {}, false});
        put_bits(0, 4);
    }
    void fill_count(uint64_t at, uint32_t count);
    void skip_blob(uint64_t n) {
        flush();
        buf_pos += n;
    }
    // Compares what is buffered.
    void flush();
    // Compares the rest; the patches are then in order and merged.
    void finish();
};

// The dump walk's writer that feeds the encoder; see the top of this file.
struct CanonicalWriter {
    static constexpr bool kChecksTextEncoding = false;

    AssetEncoder<CompareSink> enc;
    CompareSink *sink = nullptr;

    // The open structures and lists, innermost last.
    struct Open {
        const bundle_TypeInfo *node;
        bool is_list;
        uint64_t count_at; // lists: the count's placeholder
        uint32_t count;    // lists: elements so far
    };
    std::vector<Open> open;
    const bundle_TypeInfo *labelled = nullptr;
    const bundle_TypeInfo *text_node = nullptr;
    uint64_t text_at = 0;
    uint32_t text_len = 0;
    const bundle_TypeInfo *run_element = nullptr;
    ValueType run_types[kMaxFlatChildren] = {};
    bool run_aligned = false; // some node of the run's elements has the alignment flag
    // The values of one batch of a run, encoded (the walk hands over at most 256 at a time).
    static constexpr size_t kRunValues = 256;
    unsigned char run_bytes[kRunValues * 8 + 8];

    // A new asset whose first byte is at `position` of the bundle file.
    void begin_document(CompareSink *s, const InputStream *bundle, uint64_t position) {
        sink = s;
        s->start(bundle, position);
        enc.start(s, position);
        open.clear();
    }
    // After a walk that reached the asset's end: the hash of the encoding; the patches are in the
    // sink.
    uint64_t finish() {
        sink->finish();
        return enc.hash.digest();
    }

    void label(const bundle_TypeInfo *node, int64_t, uint32_t) {
        labelled = node;
        if (!open.empty() && open.back().is_list) ++open.back().count;
    }
    void value(ValueType type, uint64_t bits) {
        enc.value(type, bits);
        enc.align(labelled);
    }
    void open_struct() { open.push_back({labelled, false, 0, 0}); }
    void close_struct(int64_t) {
        const Open done = open.back();
        open.pop_back();
        enc.align(done.node);
    }
    void open_list() { open.push_back({labelled, true, enc.open_count(), 0}); }
    void close_list(int64_t) {
        const Open done = open.back();
        open.pop_back();
        enc.close_count(done.count_at, done.count);
        enc.align(done.node);
    }
    void begin_text(bool) {
        text_node = labelled;
        text_at = enc.open_count();
        text_len = 0;
    }
    void text_bytes(const unsigned char *data, size_t n) {
        enc.bytes(data, n);
        text_len += static_cast<uint32_t>(n);
    }
    void end_text() {
        enc.close_count(text_at, text_len);
        enc.align(text_node);
    }
    void blob(const std::string &, uint32_t size) {
        enc.count(size);
        sink->skip_blob(size);
        enc.skip_blob(size);
        enc.align(labelled);
    }
    void reference(int32_t file_id, int32_t path_id) {
        enc.value(ValueType::UInt32, static_cast<uint32_t>(file_id));
        enc.value(ValueType::UInt32, static_cast<uint32_t>(path_id));
        enc.align(labelled);
    }
    void end_document() {}

    bool runs() const { return true; }
    void begin_values(const bundle_TypeInfo *element, int64_t, ValueType type) {
        run_element = element;
        run_types[0] = type;
        run_aligned = (element->flags & kAlignFlag) != 0;
    }
    void values(const uint64_t *bits, size_t n) {
        open.back().count += static_cast<uint32_t>(n);
        const ValueType type = run_types[0];
        if (!run_aligned && n <= kRunValues) {
            // Without alignment the values lie back to back: encoded as one piece.
            const unsigned width = value_width(type);
            for (size_t i = 0; i < n; ++i) {
                const uint64_t v = canonical_bits(type, bits[i]);
                std::memcpy(run_bytes + i * width, &v, 8);
            }
            enc.bytes(run_bytes, n * width);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            enc.value(type, bits[i]);
            enc.align(run_element);
        }
    }
    void begin_flat(const bundle_TypeInfo *element, int64_t, const ValueType *types) {
        run_element = element;
        run_aligned = (element->flags & kAlignFlag) != 0;
        for (uint32_t i = 0; i < element->num_sub_elem; ++i) {
            run_types[i] = types[i];
            run_aligned = run_aligned || (element->children[i].flags & kAlignFlag) != 0;
        }
    }
    void flats(const uint64_t *bits, size_t n) {
        open.back().count += static_cast<uint32_t>(n);
        const uint32_t children = run_element->num_sub_elem;
        if (!run_aligned && n * children <= kRunValues) {
            unsigned char *p = run_bytes;
            for (size_t e = 0; e < n; ++e) {
                for (uint32_t i = 0; i < children; ++i) {
                    const uint64_t v = canonical_bits(run_types[i], *bits++);
                    std::memcpy(p, &v, 8);
                    p += value_width(run_types[i]);
                }
            }
            enc.bytes(run_bytes, static_cast<size_t>(p - run_bytes));
            return;
        }
        for (size_t e = 0; e < n; ++e) {
            for (uint32_t i = 0; i < children; ++i) {
                enc.value(run_types[i], *bits++);
                enc.align(&run_element->children[i]);
            }
            enc.align(run_element);
        }
    }
    void end_run() {}
};

struct JsonWriter;
// -j walks each asset once for its document and its canonical encoding.
extern template DumpFailure bundle_extract_data<TeeWriter<JsonWriter, CanonicalWriter>>(
    DumpState &, TeeWriter<JsonWriter, CanonicalWriter> &, const bundle_TypeInfo *, int64_t);
