// An asset's JSON document encoded back into the asset's bytes under its type info tree (-p). The
// document is read once, front to back, through the JSON parser's event interface: each value is
// checked against the node the tree expects there and encoded at once, so that memory does not
// grow with the document (the largest single value, a long text, is the most held at a time).
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "dump/node_table.h"
#include "manifest/asset_encoder.h"
#include "manifest/buffered_sink.h"

#include <cstdint>
#include <string>
#include <vector>

// The rebuilt file, written through one buffer at positions that the caller chooses. A byte
// already written can be written again (a list's count, a patch).
struct OutputImage : BufferedSink<OutputImage, size_t{1} << 20> {
    int fd = -1;
    int error = 0; // errno of the first failed write

    void seek(uint64_t position) {
        flush();
        buf_pos = position;
    }
    // Writes n bytes at `position`, before the current position.
    void overwrite(uint64_t position, const void *data, size_t n);
    void flush();
};

// Where the encoder's bytes go: the output.
struct ImageSink {
    OutputImage *out = nullptr;

    void put(const void *data, size_t n) { out->put(data, n); }
    void put_bits(uint64_t bits, unsigned width) { out->put_bits(bits, width); }
    void placeholder(uint64_t) { out->put_bits(0, 4); }
    void fill_count(uint64_t at, uint32_t count) { out->overwrite(at, &count, 4); }
};

// What the encoding of one document came to.
struct EncodeResult {
    bool ok = false;
    uint64_t end = 0;  // the position after the asset's last byte
    uint64_t hash = 0; // the encoder's hash, to compare with the manifest's
    std::string error; // when not ok: where and what, without the document's name
};

// Names and plans of the nodes of the trees that documents are encoded under.
struct EncodeTables {
    DumpPlans plans;
    NodeTable<std::string> keys; // each node's member name as the JSON writer writes it
};

// Encodes the document `name` of the directory `dirfd` (blob files are read from there too) under
// the tree `root`, for an asset whose first byte goes to the absolute position `start` of `out`.
EncodeResult encode_document(int dirfd, const std::string &name, const bundle_TypeInfo &root,
                             EncodeTables &tables, uint64_t start, OutputImage *out);
