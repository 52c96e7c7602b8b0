// The writer of trial walks: it takes every event of the dump walk and keeps nothing, so that a
// walk can find out whether a tree reads an asset to its end without writing anything.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct DiscardWriter {
    static constexpr bool kChecksTextEncoding = false;

    void label(const bundle_TypeInfo *, int64_t, uint32_t) {}
    void value(ValueType, uint64_t) {}
    void open_struct() {}
    void close_struct(int64_t) {}
    void open_list() {}
    void close_list(int64_t) {}
    void begin_text(bool) {}
    void text_bytes(const unsigned char *, size_t) {}
    void end_text() {}
    void blob(const std::string &, uint32_t) {}
    void reference(int32_t, int32_t) {}
    void end_document() {}
    // Runs read their elements in batches: the fastest way through a list.
    bool runs() const { return true; }
    void begin_values(const bundle_TypeInfo *, int64_t, ValueType) {}
    void values(const uint64_t *, size_t) {}
    void begin_flat(const bundle_TypeInfo *, int64_t, const ValueType *) {}
    void flats(const uint64_t *, size_t) {}
    void end_run() {}
};
